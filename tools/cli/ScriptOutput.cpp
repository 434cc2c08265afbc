/*
 * Puts a buffer of its own in front of both streams while a ScriptOutput lives, and settles the
 * exit code in finish. The count on the stdout side tells finish whether the run printed anything,
 * and the text kept from stderr under --json supplies the error and warnings for the failure
 * document. finish belongs after the run's last write to stdout.
 */
#include "ScriptOutput.h"

#include "Commands.h"
#include "base/Json.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace mirl::host
{
namespace
{
constexpr const char* prefix = "mirl-host: ";
constexpr const char* warningPrefix = "mirl-host: warning: ";

// True when stdout is a pipe or socket whose reader has gone.
bool readerHasGone()
{
    // No events are requested because poll reports POLLERR and POLLHUP regardless; the zero
    // timeout makes it return at once.
    pollfd p{STDOUT_FILENO, 0, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}
} // namespace

// The tap sets up no put area, so single characters arrive here and pass through xsputn to be
// counted as well.
int ScriptOutput::Tap::overflow(int c)
{
    if (c == traits_type::eof())
        return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}

std::streamsize ScriptOutput::Tap::xsputn(const char* s, std::streamsize n)
{
    if (keeping)
        kept.append(s, (size_t)n);
    passed += (size_t)n;
    return next->sputn(s, n);
}

int ScriptOutput::Tap::sync()
{
    return next->pubsync();
}

ScriptOutput::ScriptOutput(std::ostream& o, std::ostream& e, bool asJson)
    : out(o), err(e), json(asJson), outTap(o.rdbuf(), false), errTap(e.rdbuf(), asJson)
{
    out.rdbuf(&outTap);
    err.rdbuf(&errTap);
}

ScriptOutput::~ScriptOutput()
{
    out.rdbuf(outTap.next);
    err.rdbuf(errTap.next);
}

int ScriptOutput::finish(int exitCode)
{
    if (json && exitCode != exitOk && outTap.passed == 0)
    {
        juce::String error;
        Json warnings = Json::array();
        juce::StringArray lines;
        lines.addLines(juce::String::fromUTF8(errTap.kept.data(), (int)errTap.kept.size()));
        // The warning prefix is tested first because it begins with the plain prefix too. Only the
        // first plain line becomes the error.
        for (const auto& line : lines)
            if (line.startsWith(warningPrefix))
                warnings.push_back(line.substring((int)std::strlen(warningPrefix)).toStdString());
            else if (line.startsWith(prefix) && error.isEmpty())
                error = line.substring((int)std::strlen(prefix));
        out << Json{{"error", error.toStdString()}, {"exitCode", exitCode}, {"warnings", warnings}}.dump(2)
            << "\n";
    }
    // Cleared so that a non-zero value below stems from this flush.
    errno = 0;
    out.flush();
    const bool written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0 && !out.fail();
    if (written || readerHasGone())
        return exitCode;
    err << prefix << "could not write the results to stdout: "
        << (errno != 0 ? std::strerror(errno) : "the write failed") << "\n";
    // A run that had already failed keeps its own code.
    return exitCode == exitOk ? exitFailure : exitCode;
}
} // namespace mirl::host
