#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace mirl::test
{
// The rows of scripts/programs.txt: each program with the packages it needs.
inline std::map<std::string, std::string> readProgramTable(const std::string& path)
{
    std::map<std::string, std::string> rows;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream words(line);
        std::string program, packages;
        if (line.empty() || line[0] == '#' || !(words >> program >> packages))
            continue;
        rows[program] = packages;
    }
    return rows;
}

inline std::string fileNameOf(const std::string& path)
{
    return path.substr(path.find_last_of('/') + 1);
}

// The program a command line starts: its first word's file name or, for env, the first word after env's own
// settings. Empty for a program of this build, named by a path below `ownRoot`.
inline std::string externalProgramOf(const std::vector<std::string>& command, const std::string& ownRoot)
{
    size_t i = 0;
    if (!command.empty() && fileNameOf(command[0]) == "env")
        for (i = 1;
             i < command.size() && (command[i].find('=') != std::string::npos || command[i][0] == '-');)
            ++i;
    if (i >= command.size() || command[i].rfind(ownRoot + "/", 0) == 0)
        return {};
    return fileNameOf(command[i]);
}

// Fails the running test when it starts a program that scripts/programs.txt does not name (for env, env
// and the program it runs): scripts/setup would not install it on a fresh machine.
inline void expectListed(const std::vector<std::string>& command)
{
    static const auto table = readProgramTable(MIRL_PROGRAM_TABLE);
    for (const auto& program :
         {externalProgramOf(command, MIRL_BUILD_DIR),
          command.empty() ? std::string() : externalProgramOf({command[0]}, MIRL_BUILD_DIR)})
        if (!program.empty() && table.count(program) == 0)
            ADD_FAILURE() << "the test runs " << program << ", which scripts/programs.txt does not name";
}
} // namespace mirl::test
