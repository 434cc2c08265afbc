#pragma once

#include <juce_core/juce_core.h>

#include <ostream>
#include <streambuf>
#include <string>

namespace mirl::host
{
// What scripts rely on from stdout. With --json a run that is refused or fails still prints one document,
// holding the error it printed for people, its warnings and its exit code, unless the run printed a
// document of its own (a batch does). Every write to stdout must reach it: a full disk or a failed device
// fails the run, while a reader that has gone (`| head -1`) only loses the printing.
class ScriptOutput
{
public:
    ScriptOutput(std::ostream& out, std::ostream& err, bool json);
    ~ScriptOutput();
    ScriptOutput(const ScriptOutput&) = delete;
    ScriptOutput& operator=(const ScriptOutput&) = delete;

    // The run's exit code once its failure document, where one is due, is printed and stdout flushed.
    int finish(int exitCode);

private:
    // Passes everything on to the stream's own buffer, keeping a copy or a count of it.
    class Tap : public std::streambuf
    {
    public:
        Tap(std::streambuf* target, bool keep) : next(target), keeping(keep) {}
        std::streambuf* next;
        bool keeping;
        std::string kept;
        std::size_t passed = 0;

    protected:
        int overflow(int c) override;
        std::streamsize xsputn(const char* s, std::streamsize n) override;
        int sync() override;
    };

    std::ostream &out, &err;
    bool json;
    Tap outTap, errTap;
};
} // namespace mirl::host
