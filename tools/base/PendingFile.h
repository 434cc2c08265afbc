#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <string>

namespace mirl::host
{
// How moving finished files into place ended: all in place; none, because a file that may not be replaced
// appeared at a target while the run worked; or none, because a move failed.
enum class CommitResult
{
    done,
    targetExists,
    failed
};

// A file written beside its target under a hidden name and moved into place only when complete, so
// a failed or interrupted write never leaves a truncated file nor touches an existing one. Every
// write, the flush to disk and the close are checked; the partial file goes when this is destroyed
// without being committed. A file that replaces another takes over its mode, and its owner and group
// where the process may set them. Without `replace`, the move never replaces a file, not even one
// that another process made at the target meanwhile. Partial files for the same target that processes
// which no longer run left behind are removed.
class PendingFile
{
public:
    PendingFile() = default;
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    bool create(const juce::File& target, bool replace, juce::String& error);
    bool write(const void* data, size_t size, juce::String& error);
    bool writeAt(juce::int64 offset, const void* data, size_t size, juce::String& error);
    bool finish(juce::String& error);
    CommitResult commit(juce::String& error);

    // The open partial file, for a writer that encodes into it; it stays ours to flush and close.
    [[nodiscard]] int descriptor() const { return fd; }
    // The message for a failed step, from errno.
    bool failed(const char* doing, juce::String& error);

private:
    friend CommitResult commitAll(std::initializer_list<PendingFile*> files, juce::String& error);

    void removeStalePartialFiles() const;
    void takeOverAttributes();
    bool keepOldFile(juce::String& error);
    bool moveWithoutReplacing(const std::string& target) const;
    bool moveIntoPlace(juce::String& error);
    void putBack();
    void done();

    juce::File finalFile;
    std::string partialPath, oldPath;
    int fd = -1, stopSlot = -1;
    bool replacing = false, finished = false, committed = false, inPlace = false, oldSteppedAside = false,
         targetAppeared = false;
};

// Moves finished files into place as one: when one cannot be moved, those already moved are put
// back as they were (the file they replaced, or no file), and every file stays uncommitted.
CommitResult commitAll(std::initializer_list<PendingFile*> files, juce::String& error);
} // namespace mirl::host
