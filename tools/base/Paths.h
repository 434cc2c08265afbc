#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace mirl::host
{
// The file a path names once symbolic links, "." and ".." are resolved; for a file that does not
// exist yet, the resolved folder it would be made in.
[[nodiscard]] juce::File resolvedFile(const juce::File& file);

// A file a command reads or writes, with the words its messages use for it ("the input", "--plot").
struct NamedPath
{
    juce::String role;
    juce::File file;
};

// No output is one of the files the run reads, nor another output, through links or different spellings.
bool checkDistinct(const std::vector<NamedPath>& reads, const std::vector<NamedPath>& writes,
                   juce::String& error);

// No output lies inside the plug-in's bundle, the folder the run loads it from, through links or "..".
bool checkOutsideBundle(const juce::File& bundle, const std::vector<NamedPath>& writes, juce::String& error);

// An existing file is replaced only when --overwrite is given.
bool checkOverwrite(const juce::File& target, bool overwrite, juce::String& error);

// The check every command makes before any work: no output is one of the files the run reads, another
// output or inside `bundle`; an existing one is replaced only with `overwrite`, and each output can be put
// in place (see checkReplaceable).
bool checkOutputs(const std::vector<NamedPath>& reads, const std::vector<NamedPath>& writes,
                  const juce::File& bundle, bool overwrite, juce::String& error);

// True when a finished file can be moved to `target`: its folder exists and takes new files, and an
// existing target is a regular file this process may replace.
bool checkReplaceable(const juce::File& target, juce::String& error);

// A hidden name beside `target` for a run's own use ("partial", "old"), unique within the process
// through `serial` and short enough for the folder whenever the target's own name is; by default the
// name this process gives.
[[nodiscard]] std::string hiddenSibling(const juce::File& target, const char* purpose, unsigned serial,
                                        pid_t process = ::getpid());
} // namespace mirl::host
