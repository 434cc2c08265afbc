#include "StopSignals.h"

#include "ExitCodes.h"

#include <array>
#include <atomic>
#include <csignal>
#include <unistd.h>

namespace mirl::host
{
namespace
{
// Signals whose default action ends the process without a fault of its own.
constexpr int stopSignals[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,  SIGALRM,
                               SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGXCPU, SIGSTKFLT};
// Signals that report a fault: cleaned up after, then handed on.
constexpr int faultSignals[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};
constexpr size_t maxPartialFiles = 256;
constexpr char stopMessage[] = "\nmirl-host: interrupted; the output was not written\n";

// Read inside the signal handlers, so plain atomics and records written before they are installed:
// no locks, no allocation.
std::array<std::atomic<const char*>, maxPartialFiles> partialFiles{};
std::atomic<int> committing{0};
std::atomic<bool> stopPending{false}, workDone{false};
std::array<struct sigaction, NSIG> faultDefaults{};

void removePartialFiles()
{
    for (auto& slot : partialFiles)
        if (const char* path = slot.load())
            ::unlink(path);
}

void stopNow()
{
    removePartialFiles();
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, stopMessage, sizeof(stopMessage) - 1);
    ::_exit(exitFailure);
}

// Signal handlers have C linkage, and so external names that need their declarations first.
extern "C" void onStopSignal(int);
extern "C" void onFaultSignal(int signal, siginfo_t* info, void*);

extern "C" void onStopSignal(int)
{
    if (workDone)
        return;
    if (committing > 0)
        stopPending = true;
    else
        stopNow();
}

// A fault from an instruction happens again when the handler returns, now with the handler that was
// there before (the default, or a sanitizer's report); a fault sent by another process is sent again.
extern "C" void onFaultSignal(int signal, siginfo_t* info, void*)
{
    removePartialFiles();
    sigaction(signal, &faultDefaults[(size_t)signal], nullptr);
    if (info == nullptr || info->si_code <= 0)
        raise(signal);
}
} // namespace

void catchStopSignals()
{
    // Once only: a second time would take our own fault handler for the one to hand faults on to.
    static std::atomic<bool> caught{false};
    if (caught.exchange(true))
        return;
    struct sigaction stop = {};
    stop.sa_handler = onStopSignal;
    sigfillset(&stop.sa_mask);
    for (const int s : stopSignals)
        sigaction(s, &stop, nullptr);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
        sigaction(s, &stop, nullptr);

    struct sigaction fault = {};
    fault.sa_sigaction = onFaultSignal;
    fault.sa_flags = SA_SIGINFO;
    sigfillset(&fault.sa_mask);
    for (const int s : faultSignals)
        sigaction(s, &fault, &faultDefaults[(size_t)s]);

    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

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
    if (last)
        markWorkDone();
    if (--committing == 0 && stopPending && !workDone)
        stopNow();
}
} // namespace mirl::host
