#pragma once

#include "ProgramTable.h"

#include <juce_core/juce_core.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace mirl::test
{
struct HostRun
{
    juce::String output; // stdout and stderr together
    int exitCode = -1;
};

inline void expectListed(const juce::StringArray& command)
{
    std::vector<std::string> words;
    for (const auto& word : command)
        words.push_back(word.toStdString());
    expectListed(words);
}

inline HostRun runCommand(const juce::StringArray& command)
{
    expectListed(command);
    // Through a shell, which reports a command a signal ended as 128 plus the signal: JUCE reports such a
    // child, a crash included, as exit code 0.
    juce::StringArray viaShell{"/bin/sh", "-c", "\"$0\" \"$@\"; exit $?"};
    viaShell.addArray(command);
    juce::ChildProcess child;
    if (!child.start(viaShell, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return {"could not start " + command[0], -1};
    auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish(120000);
    return {output, static_cast<int>(child.getExitCode())};
}

// Runs the built mirl-host as a user would from a shell.
inline HostRun runHost(const juce::StringArray& args)
{
    juce::StringArray command{MIRL_HOST_EXECUTABLE};
    command.addArray(args);
    return runCommand(command);
}

// What a run printed on each stream.
struct SplitRun
{
    juce::String out, err;
    int exitCode = -1;
};

// Runs the built mirl-host with its stdout and stderr kept apart, as a script reading --json sees them.
inline SplitRun runHostSplit(const juce::StringArray& args)
{
    const juce::TemporaryFile errors;
    juce::StringArray command{"/bin/sh", "-c",
                              "exec \"$0\" \"$@\" 2>\"" + errors.getFile().getFullPathName() + "\"",
                              MIRL_HOST_EXECUTABLE};
    command.addArray(args);
    expectListed(command);
    juce::ChildProcess child;
    if (!child.start(command, juce::ChildProcess::wantStdOut))
        return {{}, "could not start " + command[0], -1};
    auto out = child.readAllProcessOutput();
    child.waitForProcessToFinish(120000);
    return {out, errors.getFile().loadFileAsString(), static_cast<int>(child.getExitCode())};
}

// Runs mirl-host under a file-size limit (in 512-byte blocks, as the POSIX shell counts them): every
// write past it fails as on a full disk.
inline HostRun runHostWithFileLimit(const juce::StringArray& args, int blocks)
{
    juce::StringArray command{"/bin/sh", "-c", "ulimit -f " + juce::String(blocks) + " && exec \"$0\" \"$@\"",
                              MIRL_HOST_EXECUTABLE};
    command.addArray(args);
    return runCommand(command);
}

// A command as the argument vector posix_spawn takes, owning its strings.
class SpawnArguments
{
public:
    explicit SpawnArguments(const juce::StringArray& command)
    {
        for (const auto& a : command)
            strings.push_back(a.toStdString());
        for (auto& s : strings)
            pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
    SpawnArguments(const SpawnArguments&) = delete;
    SpawnArguments& operator=(const SpawnArguments&) = delete;

    [[nodiscard]] char* const* get() const { return pointers.data(); }

private:
    std::vector<std::string> strings;
    std::vector<char*> pointers;
};

// Starts the command with stdout and stderr both going to the log file; 0 when it could not start.
inline pid_t spawnLogged(const juce::StringArray& command, const juce::File& log)
{
    expectListed(command);
    const SpawnArguments argv(command);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const auto logPath = log.getFullPathName().toStdString();
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv.get()[0], &actions, nullptr, argv.get(), environ) != 0)
        pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The exit code as a shell reports it: 128 plus the signal for a process a signal ended.
inline int shellExitCode(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Starts mirl-host with its output going to a file, does `act` to it once `ready` holds (checked every
// few milliseconds, for at most `limitMs`) and waits for it.
inline HostRun runHostAndActWhen(const juce::StringArray& args, const std::function<bool()>& ready,
                                 const std::function<void(pid_t)>& act, int limitMs = 60000)
{
    const juce::TemporaryFile log;
    juce::StringArray command{MIRL_HOST_EXECUTABLE};
    command.addArray(args);
    const pid_t pid = spawnLogged(command, log.getFile());
    if (pid == 0)
        return {"could not start " + command[0], -1};
    int status = 0;
    bool ended = false;
    for (int waited = 0; waited < limitMs && !ready(); waited += 5)
    {
        if (waitpid(pid, &status, WNOHANG) == pid)
        {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!ended)
    {
        act(pid);
        waitpid(pid, &status, 0);
    }
    return {log.getFile().loadFileAsString(), shellExitCode(status)};
}

// Runs mirl-host, ending it with SIGKILL should it still run after `limitMs`: a run that hangs fails its
// test (exit code 137) instead of stopping the suite.
inline HostRun runHostWithin(const juce::StringArray& args, int limitMs = 60000)
{
    return runHostAndActWhen(
        args, [] { return false; }, [](pid_t pid) { kill(pid, SIGKILL); }, limitMs);
}

// Starts mirl-host and sends it a signal once the delay has passed (or when it has ended already).
inline HostRun runHostAndSignal(const juce::StringArray& args, int delayMs, int signal)
{
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
    return runHostAndActWhen(
        args, [due] { return std::chrono::steady_clock::now() >= due; },
        [signal](pid_t pid) { kill(pid, signal); });
}

// Sends mirl-host a signal once `ready` holds; see runHostAndActWhen.
inline HostRun runHostAndSignalWhen(const juce::StringArray& args, const std::function<bool()>& ready,
                                    int signal, int limitMs = 60000)
{
    return runHostAndActWhen(
        args, ready, [signal](pid_t pid) { kill(pid, signal); }, limitMs);
}

// Runs mirl-host as the unprivileged user "nobody", for checks of what another user may not do.
inline HostRun runHostAsNobody(const juce::StringArray& args)
{
    juce::StringArray command{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                              MIRL_HOST_EXECUTABLE};
    command.addArray(args);
    return runCommand(command);
}
} // namespace mirl::test
