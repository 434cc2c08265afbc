/*
 * Ends the program on a stop signal without leaving half-written outputs behind. Writers register
 * partial files with rememberPartialFile, and the handler unlinks them and exits. While a
 * CommitScope is open the stop is only noted, and the last scope to close carries it out unless
 * the work is done.
 */
#include "StopSignals.h"

#include "Commands.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace mirl::host
{
namespace
{
constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t maxPartialFiles = 256;
constexpr char stopMessage[] = "\nmirl-host: interrupted; the output was not written\n";

// Read inside the signal handler, so plain atomics only: no locks, no allocation.
std::array<std::atomic<const char*>, maxPartialFiles> partialFiles{};
std::atomic<int> committing{0};
std::atomic<bool> stopPending{false}, workDone{false};

// Uses only unlink, write and _exit, which are allowed in a signal handler; _exit runs no
// destructors.
void stopNow()
{
    for (auto& slot : partialFiles)
        if (const char* path = slot.load())
            ::unlink(path);
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, stopMessage, sizeof(stopMessage) - 1);
    ::_exit(exitFailure);
}

// A signal handler has C linkage, and so an external name that needs its declaration first.
extern "C" void onStopSignal(int);
extern "C" void onStopSignal(int)
{
    if (workDone)
        return;
    if (committing > 0)
        stopPending = true;
    else
        stopNow();
}
} // namespace

void catchStopSignals()
{
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Blocks the other stop signals while the handler runs.
    for (const int s : stopSignals)
        sigaddset(&action.sa_mask, s);
    for (const int s : stopSignals)
        sigaction(s, &action, nullptr);
    // A write past the file size limit then fails with an error instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
}

// Stores the pointer, not the text, so `path` must stay valid until forgotten. Returns -1 when all
// slots are taken; forgetPartialFile ignores that.
int rememberPartialFile(const char* path)
{
    for (size_t i = 0; i < partialFiles.size(); ++i)
    {
        const char* expected = nullptr;
        if (partialFiles[i].compare_exchange_strong(expected, path))
            return (int)i;
    }
    return -1;
}

void forgetPartialFile(int slot)
{
    if (slot >= 0)
        partialFiles[(size_t)slot] = nullptr;
}

void markWorkDone()
{
    workDone = true;
}

CommitScope::CommitScope(bool lastOutputs) : last(lastOutputs)
{
    ++committing;
}

CommitScope::~CommitScope()
{
    // Must precede the decrement, or a pending stop could end finished work as a failure.
    if (last)
        markWorkDone();
    if (--committing == 0 && stopPending && !workDone)
        stopNow();
}
} // namespace mirl::host
