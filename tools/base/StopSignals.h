#pragma once

namespace mirl::host
{
// Every signal that would end the process stops a run at once, whatever it is doing: the partial files
// it was writing are removed and existing files are left alone. Signals that report a fault (a crash,
// an abort) then take their usual course, so the failure still shows. A closed pipe on stdout or stderr
// only loses what was printed, and a file-size limit shows as a failed write.
void catchStopSignals();

// A partial file the stop signals remove; `path` must stay valid until the file is forgotten.
[[nodiscard]] int rememberPartialFile(const char* path);
void forgetPartialFile(int slot);

// The run's outputs are all in place: a late stop signal changes nothing.
void markWorkDone();

// Finished files moving into place: a stop signal that arrives meanwhile waits until they are all in
// place, so each output is either the old file or the complete new one. Once the run's last outputs
// are in place its work is done, and a late signal changes nothing.
class CommitScope
{
public:
    explicit CommitScope(bool lastOutputs);
    ~CommitScope();
    CommitScope(const CommitScope&) = delete;
    CommitScope& operator=(const CommitScope&) = delete;

private:
    bool last;
};
} // namespace mirl::host
