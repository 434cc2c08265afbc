#pragma once

#include <juce_core/juce_core.h>

namespace mirl::test
{
struct HostRun
{
    juce::String output; // stdout and stderr together
    int exitCode = -1;
};

// Runs the built mirl-host as a user would from a shell.
inline HostRun runHost(const juce::StringArray& args)
{
    juce::ChildProcess child;
    juce::StringArray command{MIRL_HOST_EXECUTABLE};
    command.addArray(args);
    if (!child.start(command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return {"could not start " + command[0], -1};
    auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish(120000);
    return {output, static_cast<int>(child.getExitCode())};
}
} // namespace mirl::test
