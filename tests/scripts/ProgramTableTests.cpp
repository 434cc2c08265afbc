/*
 * Checks that scripts/programs.txt names the outside programs that the project's bash scripts,
 * CMake files and tests run. A small scanner cuts a bash script into simple commands and works out
 * which program each one starts; regular expressions do the same for CMake files. The first test
 * pins the scanner down on short scripts, and later ones walk the source tree and look up what was
 * found in the table. The scanner collects into a set owned by its caller, which lets nested
 * command substitutions add to the same result.
 */
#include "ProgramTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>

namespace
{
namespace fs = std::filesystem;

// A file that can't be opened reads as empty text, which is why tests relying on it also check how
// much they found.
std::string readText(const fs::path& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Word
{
    // The literal characters, with quotes and escaping backslashes removed. A ${name} leaves
    // nothing here, while $name leaves "name", because expansion() steps over the $ alone; expands
    // tells such text from a plain word.
    std::string text;
    bool expands = false;    // holds a $ expansion: its value is known only when the script runs
    bool wholeArray = false; // nothing but "${name[@]}": a command prefix kept in an array, as sudo is
};

// One simple command: its words, and whether a `)` ended it (after a case pattern).
struct Command
{
    std::vector<Word> words;
    bool endedByParen = false;
    bool endedByDoubleSemicolon = false;
};

// The programs a bash script runs: the first word of each command after its assignments, what a wrapper
// such as sudo, env or xvfb-run runs, the compilers CC= and CXX= name, and the same inside $(...).
class ScriptScanner
{
public:
    // Keeps a reference, so the set has to outlive the scanner.
    explicit ScriptScanner(std::set<std::string>& found) : programs(found) {}

    // Collects function names in a first pass over the lines, so that a call is recognised
    // wherever its definition stands. Only then are the commands classified, in order, because
    // tests and case patterns carry state from one command to the next.
    void scan(const std::string& text)
    {
        static const std::regex definition(R"(^\s*([A-Za-z_][A-Za-z0-9_-]*)\s*\(\)\s*\{?)");
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
        {
            std::smatch m;
            if (std::regex_search(line, m, definition))
                functions.insert(m[1]);
        }
        for (const auto& command : split(text))
            classify(command);
    }

private:
    // Walks the text one character at a time, building the current word and closing it or the
    // command at separators. There is one command in the list from the start, so back() is valid
    // throughout. Empty commands are kept: one ended by a double semicolon still tells classify
    // that a case pattern follows.
    std::vector<Command> split(const std::string& s)
    {
        std::vector<Command> commands(1);
        Word word;
        // Separate from the word's text because a quoted empty string is a word too. skipNext is
        // set after a redirection, whose target is no argument.
        bool inWord = false, skipNext = false;
        const auto endWord = [&]
        {
            if (inWord && !skipNext)
                commands.back().words.push_back(word);
            // Cleared only when a word really ended, so the space in "> file" doesn't use up the
            // skip.
            if (inWord)
                skipNext = false;
            word = {};
            inWord = false;
        };
        const auto endCommand = [&](bool paren, bool doubleSemicolon)
        {
            // The last word has to be stored before the command is closed and a new one is opened.
            endWord();
            commands.back().endedByParen = paren;
            commands.back().endedByDoubleSemicolon = doubleSemicolon;
            commands.emplace_back();
        };
        for (size_t i = 0; i < s.size(); ++i)
        {
            const char c = s[i];
            if (c == '\\' && i + 1 < s.size())
            {
                // A backslash before a newline joins the lines: both characters vanish and the
                // command goes on.
                if (s[i + 1] != '\n')
                {
                    word.text += s[i + 1];
                    inWord = true;
                }
                ++i;
            }
            else if (c == '#' && !inWord)
                i = std::min(s.find('\n', i), s.size()) - 1;
            else if (c == '\'')
            {
                // Nothing is special inside single quotes. Without a closing quote the rest of the
                // text is taken, and the loop then ends.
                const size_t end = std::min(s.find('\'', i + 1), s.size());
                word.text += s.substr(i + 1, end - i - 1);
                inWord = true;
                i = end;
            }
            else if (c == '"')
            {
                // Set before any character is read, so that "" counts as a word. Expansions still
                // work inside double quotes, while spaces and separators are plain text.
                inWord = true;
                for (++i; i < s.size() && s[i] != '"'; ++i)
                {
                    if (s[i] == '\\' && i + 1 < s.size())
                        word.text += s[++i];
                    else if (s[i] == '$')
                        i = expansion(s, i, word);
                    else
                        word.text += s[i];
                }
            }
            else if (c == '$')
            {
                inWord = true;
                i = expansion(s, i, word);
            }
            else if (c == '(' && inWord &&
                     std::regex_match(word.text, std::regex(R"([A-Za-z_][A-Za-z0-9_]*\+?=)")))
                i = closing(s, i, '(', ')'); // an array's values, not a command
            else if (c == '<' || c == '>' || (c == '&' && i + 1 < s.size() && s[i + 1] == '>'))
            {
                // Digits directly before the sign are a descriptor number, as the 2 in
                // 2>/dev/null, and not an argument.
                if (inWord && std::all_of(word.text.begin(), word.text.end(), ::isdigit))
                    inWord = false, word = {};
                endWord();
                // Takes the rest of a longer operator such as >> or &> before looking at what
                // follows.
                while (i + 1 < s.size() && (s[i + 1] == '<' || s[i + 1] == '>'))
                    ++i;
                // A form such as >&1 or >&- names a descriptor or closes one, so no file name
                // follows and nothing is to be skipped.
                if (i + 1 < s.size() && s[i + 1] == '&')
                    for (++i; i + 1 < s.size() && (::isdigit(s[i + 1]) || s[i + 1] == '-');)
                        ++i;
                else
                    skipNext = true; // the file the output goes to or the input comes from
            }
            else if (c == '\n' || c == ';' || c == '|' || c == '&' || c == '(' || c == ')')
            {
                // Doubled operators are consumed as one, so && and || leave no empty command
                // between their two sides.
                const bool doubleSemicolon = c == ';' && i + 1 < s.size() && s[i + 1] == ';';
                if (doubleSemicolon ||
                    (c != '\n' && c != '(' && c != ')' && i + 1 < s.size() && s[i + 1] == c))
                    ++i;
                endCommand(c == ')', doubleSemicolon);
            }
            else if (c == ' ' || c == '\t')
                endWord();
            else
            {
                word.text += c;
                inWord = true;
            }
        }
        // Closes the last command when the text doesn't end in a newline.
        endCommand(false, false);
        return commands;
    }

    // Reads the expansion at s[i] into the word (scanning a command substitution as a script of its own)
    // and returns the index of its last character.
    size_t expansion(const std::string& s, size_t i, Word& word)
    {
        word.expands = true;
        // Only $( starts a command substitution. $(( is arithmetic and falls through to the
        // bracket case below, where its contents are skipped.
        if (i + 1 < s.size() && s[i + 1] == '(' && !(i + 2 < s.size() && s[i + 2] == '('))
        {
            const size_t end = closing(s, i + 1, '(', ')');
            // The inner scanner shares the result set and knows the functions found so far, but
            // has its own test and pattern state, so the outer command is undisturbed.
            ScriptScanner inner(programs);
            inner.functions = functions;
            // Leaves out the brackets: in $(nproc) with i at 0 the closing one is at 7, so five
            // characters from index 2 are scanned.
            inner.scan(s.substr(i + 2, end - i - 2));
            return end;
        }
        if (i + 1 < s.size() && (s[i + 1] == '{' || s[i + 1] == '('))
        {
            const size_t end = closing(s, i + 1, s[i + 1], s[i + 1] == '{' ? '}' : ')');
            const auto inside = s.substr(i + 1, end - i);
            // True when nothing literal came before and the brackets end in [@]}. For
            // {sudo_cmd[@]}, 13 characters long, the ending is found at 9, which is 13 - 4.
            word.wholeArray =
                word.text.empty() && inside.size() > 4 && inside.find("[@]}") == inside.size() - 4;
            return end;
        }
        // For a plain $name only the $ is consumed here, and the caller adds the letters to the
        // word.
        return i;
    }

    // The index of the bracket that closes the one at s[open], skipping quoted text.
    static size_t closing(const std::string& s, size_t open, char opening, char closer)
    {
        // The bracket at open raises this to 1, and nested ones raise it further, so the first )
        // inside $(lv2info "$(dirname x)") brings it from 2 to 1 and doesn't end the search.
        int depth = 0;
        for (size_t i = open; i < s.size(); ++i)
        {
            if (s[i] == '\\')
                ++i;
            else if (s[i] == '\'')
                i = std::min(s.find('\'', i + 1), s.size());
            else if (s[i] == opening)
                ++depth;
            else if (s[i] == closer && --depth == 0)
                return i;
        }
        // An unclosed bracket gives the end of the text, which stops the callers' loops.
        return s.size();
    }

    // Adds the programs that one command starts. Open tests and case patterns are dealt with
    // first, then the words are read from the left until one settles the matter. Assignments,
    // reserved words and wrappers let the reading go on to the next word.
    void classify(const Command& command)
    {
        const auto& words = command.words;
        // A [[ test containing || or && was cut into several commands by split, so pieces are
        // ignored up to the one that holds ]].
        if (inTest)
        {
            inTest = std::none_of(words.begin(), words.end(), [](const Word& w) { return w.text == "]]"; });
            return;
        }
        // In a case statement the text before ) is a pattern to match and runs nothing.
        if (patternNext && command.endedByParen)
        {
            patternNext = false;
            return;
        }
        // Words that may stand before a command, so the word after them is looked at: "! command
        // -v git" leads on to command.
        static const std::set<std::string> reserved{"if",    "then",  "else", "elif", "fi", "do",   "done",
                                                    "while", "until", "!",    "{",    "}",  "time", "esac"};
        // The shell carries these out itself, so no program has to be installed for them.
        static const std::set<std::string> builtins{
            ".",    ":",        "[",      "break",   "cd",    "continue", "declare", "echo",   "eval",
            "exit", "export",   "false",  "getopts", "kill",  "let",      "local",   "printf", "pwd",
            "read", "readonly", "return", "set",     "shift", "shopt",    "source",  "test",   "trap",
            "true", "type",     "ulimit", "umask",   "unset", "wait"};
        size_t i = 0;
        bool wrapped = false;
        std::string wrapper;
        // How many plain arguments the wrapper takes before the program, such as the new root of
        // chroot or the duration of timeout.
        int positionalToSkip = 0;
        for (; i < words.size(); ++i)
        {
            const auto& w = words[i];
            if (!wrapped && std::regex_match(w.text, std::regex(R"(([A-Za-z_][A-Za-z0-9_]*)\+?=(.*))")))
            {
                // Stops at + as well, so that NAME+=value gives the same name as NAME=value.
                const auto name = w.text.substr(0, w.text.find_first_of("+="));
                // The value of a compiler variable is a program that the build will start, but it
                // can be listed only if it is written out literally.
                if ((name == "CC" || name == "CXX") && !w.expands)
                    programs.insert(w.text.substr(w.text.find('=') + 1));
                continue;
            }
            if (wrapped)
            {
                if (w.text.rfind('-', 0) == 0)
                {
                    // Moves past the option's own argument too, since count gives 1 or 0. In "sudo
                    // -u me env" this keeps "me" from being taken for the program.
                    i += optionsWithArgument(wrapper).count(w.text);
                    continue;
                }
                // env accepts assignments before its program, as in env A=1 jalv.gtk3.
                if (wrapper == "env" && w.text.find('=') != std::string::npos)
                    continue;
                if (positionalToSkip > 0)
                {
                    --positionalToSkip;
                    continue;
                }
                // This word is what the wrapper runs. It goes through the checks below like any
                // first word and may be a wrapper itself, so "sudo -u me env A=1 jalv.gtk3 uri"
                // yields sudo, env and jalv.gtk3.
                wrapped = false;
            }
            if (w.text == "[[")
            {
                // If ]] isn't among this command's words, the test continues in the commands that
                // follow.
                inTest = std::none_of(words.begin() + (long)i, words.end(),
                                      [](const Word& x) { return x.text == "]]"; });
                return;
            }
            if (w.text == "case")
            {
                patternNext = true;
                return;
            }
            // What follows here is a name or a list of values. The body of a loop starts at do,
            // which split delivers as a command of its own.
            if (w.text == "for" || w.text == "select" || w.text == "function")
                return;
            if (reserved.count(w.text) != 0)
                continue;
            // The array holds a prefix whose contents are unknown here, but the word after it is
            // still the program to be found.
            if (w.wholeArray)
                continue;
            // A name known only at run time can't be looked up, and builtins and the script's own
            // functions need no program.
            if (w.expands || builtins.count(w.text) != 0 || functions.count(w.text) != 0 || w.text.empty())
                return;
            if (w.text.find_first_of("*?[") != std::string::npos || w.text[0] == '-')
                return;
            if (w.text.find('/') != std::string::npos && w.text[0] != '/')
                return; // a file of this tree
            // Drops the directory, so /usr/bin/env and env are the same entry.
            const auto program = mirl::test::fileNameOf(w.text);
            // The shell provides these two itself, so they aren't recorded, but they are in the
            // wrapper list so that the program after them is.
            if (program != "exec" && program != "command")
                programs.insert(program);
            // Each wrapper with the number of plain arguments that come before its program.
            static const std::map<std::string, int> wrappers{
                {"sudo", 0},   {"env", 0},     {"exec", 0},    {"command", 0}, {"xvfb-run", 0}, {"nice", 0},
                {"chroot", 1}, {"timeout", 1}, {"unshare", 0}, {"setpriv", 0}, {"valgrind", 0}};
            const auto found = wrappers.find(program);
            if (found == wrappers.end())
                return;
            wrapped = true;
            wrapper = program;
            positionalToSkip = found->second;
        }
        if (command.endedByDoubleSemicolon)
            patternNext = true;
    }

    // The options of a wrapper that take their argument as a separate word. The sets are static
    // because a reference to one is returned; a wrapper without an entry gets the empty set.
    static const std::set<std::string>& optionsWithArgument(const std::string& wrapper)
    {
        static const std::map<std::string, std::set<std::string>> options{
            {"sudo", {"-u", "-g"}},
            {"env", {"-u", "-C"}},
            {"nice", {"-n"}},
            {"xvfb-run", {"-e", "-f", "-n", "-p", "-s", "-w"}}};
        static const std::set<std::string> none;
        const auto found = options.find(wrapper);
        return found == options.end() ? none : found->second;
    }

    // Belongs to the caller and is shared with the scanners of nested substitutions.
    std::set<std::string>& programs;
    std::set<std::string> functions;
    // Both carry over from one command to the next: inTest while a [[ is open, patternNext when a
    // case pattern is due.
    bool inTest = false, patternNext = false;
};

// Uses a new scanner for each script, so a function defined in one can't hide a program of the
// same name in another.
std::set<std::string> programsRunBy(const std::string& script)
{
    std::set<std::string> programs;
    ScriptScanner(programs).scan(script);
    return programs;
}

// The programs a CMake file runs: what find_program looks for and the first word of each COMMAND, leaving
// out CMake itself, variables and the project's own targets.
std::set<std::string> programsCMakeRuns(const std::string& text, const std::set<std::string>& ownTargets)
{
    std::set<std::string> programs;
    static const std::regex found(R"(find_program\s*\(\s*\w+\s+([A-Za-z0-9_.+-]+))");
    // Excluding $ and quotes leaves out commands given by variable, such as ${CMAKE_COMMAND}. The
    // raw string needs its own delimiter because the pattern itself contains a bracket followed by
    // a quote.
    static const std::regex command(R"re(COMMAND\s+([^\s()"$]+))re");
    for (const auto* pattern : {&found, &command})
        for (std::sregex_iterator m(text.begin(), text.end(), *pattern), end; m != end; ++m)
            if (ownTargets.count((*m)[1]) == 0)
                programs.insert((*m)[1]);
    return programs;
}

// Walks the whole source tree and returns the regular files that the predicate accepts. The order
// is whatever the file system gives, so callers mustn't depend on it.
std::vector<fs::path> projectFiles(const std::function<bool(const fs::path&)>& wanted)
{
    std::vector<fs::path> files;
    const fs::path root(MIRL_SOURCE_DIR);
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    {
        const auto name = it->path().filename().string();
        // Directories whose names start with "build" or a dot aren't entered, which keeps
        // generated files and hidden folders out of the results.
        if (it->is_directory() && (name.rfind("build", 0) == 0 || name[0] == '.'))
            it.disable_recursion_pending();
        else if (it->is_regular_file() && wanted(it->path()))
            files.push_back(it->path());
    }
    return files;
}

// Read once, before the tests run, and only looked up afterwards.
const auto table = mirl::test::readProgramTable(MIRL_SOURCE_DIR "/scripts/programs.txt");

TEST(ProgramTable, TheScanFindsEachProgramAScriptRuns)
{
    struct Case
    {
        const char* script;
        std::set<std::string> programs;
    };
    // Each row exercises one rule of the scanner, and the sets are compared whole, so a word
    // wrongly taken for a program fails as surely as a missed one. The row with say expects
    // nothing: its commands are a function of the script and a builtin.
    const Case cases[] = {
        {"cmake -S . -B build # configure: make\n", {"cmake"}},
        {"cd build && xvfb-run -a -s \"-screen 0\" ctest -j\"$(nproc)\"", {"xvfb-run", "ctest", "nproc"}},
        {"CC=clang CXX=clang++ cmake -S .", {"clang", "clang++", "cmake"}},
        {"\"${sudo_cmd[@]}\" apt-get install -y x", {"apt-get"}},
        {"\"$host\" render in.wav out.wav | sed -n 1p", {"sed"}},
        {"packages=(\n  cmake\n  ninja\n)\nfor p in a b; do\n  grep -q x \"$p\"\ndone", {"grep"}},
        {"value=$(lv2info \"$(dirname \"$0\")\")", {"lv2info", "dirname"}},
        {"say() { echo \"$@\"; }\nsay hello 2>/dev/null >\"$log\"", {}},
        {"case \":$PATH:\" in\n  *\":$bin:\"*) ;;\n  *) tar -c x ;;\nesac", {"tar"}},
        {"[[ -z \"$a\" || -n \"$b\" ]] && continue\nsudo -u me env A=1 jalv.gtk3 uri",
         {"sudo", "env", "jalv.gtk3"}},
        {"chroot \"$root\" /usr/bin/env -i bash -c x\nunshare --mount mount -t proc",
         {"chroot", "env", "bash", "unshare", "mount"}},
        {"valgrind -q build/tests/mirl_engine_tests", {"valgrind"}},
        {"exec chroot \"$root\" git log\n! command -v git >/dev/null", {"chroot", "git"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(programsRunBy(c.script), c.programs);
    }
    // Of the four commands given, the variable and the project's own target are left out, which
    // leaves the program searched for and sh.
    EXPECT_EQ(programsCMakeRuns("find_program(P patch REQUIRED)\nCOMMAND ${CMAKE_COMMAND} -E x\n"
                                "COMMAND sh -c \"y\"\nCOMMAND own-tool a",
                                {"own-tool"}),
              (std::set<std::string>{"patch", "sh"}));
}

// Reads the file's text again instead of using the loaded table, where a program named twice could
// no longer be seen.
TEST(ProgramTable, EachRowNamesItsProgramOnceWithItsPackages)
{
    std::istringstream lines(readText(MIRL_SOURCE_DIR "/scripts/programs.txt"));
    std::set<std::string> seen;
    for (std::string line; std::getline(lines, line);)
    {
        std::istringstream words(line);
        std::string program, packages;
        if (line.empty() || line[0] == '#')
            continue;
        SCOPED_TRACE(line);
        ASSERT_TRUE(bool(words >> program >> packages)) << "a row is a program and its packages";
        EXPECT_TRUE(seen.insert(program).second) << program << " is named twice";
        // Packages form one word separated by commas, in lower case and without spaces, since a
        // space would end the field.
        EXPECT_TRUE(std::regex_match(packages, std::regex(R"([a-z0-9.+-]+(,[a-z0-9.+-]+)*)")));
    }
    // An empty or unreadable file would pass the loop without a single check.
    EXPECT_GT(seen.size(), 10u);
}

TEST(ProgramTable, NamesEveryProgramTheScriptsAndTheBuildRun)
{
    const auto scripts = projectFiles(
        [](const fs::path& p) {
            // A script is known by its folder and its first line, not by an extension.
            return p.parent_path().filename() == "scripts" &&
                   readText(p).rfind("#!/usr/bin/env bash", 0) == 0;
        });
    // Guards against a search that finds nothing and so has nothing to fail on.
    ASSERT_GE(scripts.size(), 5u);
    for (const auto& script : scripts)
        for (const auto& program : programsRunBy(readText(script)))
            EXPECT_EQ(table.count(program), 1u) << script.filename() << " runs " << program;

    const auto cmakeFiles = projectFiles(
        [](const fs::path& p) { return p.filename() == "CMakeLists.txt" || p.extension() == ".cmake"; });
    // Targets are gathered from all CMake files before any command is checked, because one file
    // may run a tool that another one builds.
    std::set<std::string> targets;
    static const std::regex target(R"(add_executable\s*\(\s*([A-Za-z0-9_.+-]+))");
    for (const auto& file : cmakeFiles)
    {
        const auto text = readText(file);
        for (std::sregex_iterator m(text.begin(), text.end(), target), end; m != end; ++m)
            targets.insert((*m)[1]);
    }
    for (const auto& file : cmakeFiles)
        for (const auto& program : programsCMakeRuns(readText(file), targets))
            EXPECT_EQ(table.count(program), 1u) << file.filename() << " runs " << program;
}

// The first half is a search of the source text: a test file that mentions a way of starting
// processes must also call the table check. This file holds those words in its own strings and so
// passes by the same rule.
TEST(ProgramTable, TheTestsCheckEachProgramTheyStart)
{
    const auto sources = projectFiles(
        [](const fs::path& p)
        {
            return p.string().find("/tests/") != std::string::npos &&
                   (p.extension() == ".cpp" || p.extension() == ".h");
        });
    for (const auto& source : sources)
    {
        const auto text = readText(source);
        if (text.find("ChildProcess") != std::string::npos || text.find("posix_spawn(") != std::string::npos)
        {
            EXPECT_NE(text.find("expectListed("), std::string::npos)
                << source.filename() << " starts a program without checking that the table names it";
        }
    }

    const std::string own = "/work/build";
    struct Case
    {
        std::vector<std::string> command;
        std::string program;
    };
    // Programs under the build folder give an empty name, since they need no row. A leading env is
    // passed over with its options and assignments, but sh is reported itself, whatever it goes on
    // to run.
    const Case cases[] = {
        {{"lv2info", "uri"}, "lv2info"},
        {{"/usr/bin/env", "HOME=/tmp", "-i", "jalv.gtk3", "--load", "s"}, "jalv.gtk3"},
        {{"/bin/sh", "-c", "exec \"$0\"", own + "/tools/mirl-host"}, "sh"},
        {{own + "/tools/mirl-host", "info"}, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.command[0]);
        EXPECT_EQ(mirl::test::externalProgramOf(c.command, own), c.program);
    }
}
} // namespace
