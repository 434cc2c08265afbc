#include "PendingFile.h"

#include "Paths.h"
#include "StopSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mirl::host
{
namespace
{
// Hidden names are told apart by a count, not by random numbers, so batch jobs that make files at
// the same moment share nothing but this atomic.
std::atomic<unsigned> hiddenNames{0};
constexpr int attemptsPerName = 64;

juce::String reason(int code)
{
    return juce::String(std::strerror(code));
}
} // namespace

PendingFile::~PendingFile()
{
    if (fd >= 0)
        ::close(fd);
    if (!committed && !partialPath.empty())
        ::unlink(partialPath.c_str());
    forgetPartialFile(stopSlot);
}

bool PendingFile::failed(const char* doing, juce::String& error)
{
    error = juce::String("failed ") + doing + " " + finalFile.getFullPathName() + ": " + reason(errno);
    return false;
}

bool PendingFile::create(const juce::File& target, bool replace, juce::String& error)
{
    finalFile = resolvedFile(target);
    replacing = replace;
    if (!checkReplaceable(finalFile, error))
        return false;
    removeStalePartialFiles();

    int code = EEXIST;
    for (int attempt = 0; attempt < attemptsPerName && fd < 0 && code == EEXIST; ++attempt)
    {
        partialPath = hiddenSibling(finalFile, "partial", hiddenNames++);
        // Known to the stop signals before it exists, so no moment leaves it behind.
        stopSlot = rememberPartialFile(partialPath.c_str());
        if (stopSlot < 0)
        {
            code = EMFILE;
            break;
        }
        fd = ::open(partialPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        code = fd < 0 ? errno : 0;
        if (fd < 0)
        {
            forgetPartialFile(stopSlot);
            stopSlot = -1;
        }
    }
    if (fd < 0)
    {
        error = "cannot create the output in " + finalFile.getParentDirectory().getFullPathName() + ": " +
                reason(code);
        partialPath.clear();
        return false;
    }
    takeOverAttributes();
    return true;
}

// A process ended by SIGKILL, or by a crash, leaves its partial file behind: one named for this target by
// a process that no longer runs is removed. That of a process still running, this user's or another's,
// stays.
void PendingFile::removeStalePartialFiles() const
{
    const auto folder = finalFile.getParentDirectory().getFullPathName().toStdString();
    DIR* entries = ::opendir(folder.c_str());
    if (entries == nullptr)
        return;
    const std::string marker = ".partial-";
    while (const auto* entry = ::readdir(entries))
    {
        const std::string name = entry->d_name;
        const auto at = name.rfind(marker);
        unsigned long pid = 0, serial = 0;
        char end = 0;
        if (name.empty() || name[0] != '.' || at == std::string::npos ||
            std::sscanf(name.c_str() + at + marker.size(), "%lu-%lu%c", &pid, &serial, &end) != 2 ||
            pid == 0 || pid > (unsigned long)std::numeric_limits<pid_t>::max())
            continue;
        const auto candidate = hiddenSibling(finalFile, "partial", (unsigned)serial, (pid_t)pid);
        if (candidate == (folder == "/" ? folder : folder + "/") + name && ::kill((pid_t)pid, 0) != 0 &&
            errno == ESRCH)
            ::unlink(candidate.c_str());
    }
    ::closedir(entries);
}

void PendingFile::takeOverAttributes()
{
    struct stat old = {};
    if (::stat(finalFile.getFullPathName().toRawUTF8(), &old) != 0)
        return;
    // Owner first: a change of owner clears set-id bits that the mode then restores.
    const bool ownerTaken = ::fchown(fd, old.st_uid, old.st_gid) == 0;
    [[maybe_unused]] const bool groupTaken = ownerTaken || ::fchown(fd, (uid_t)-1, old.st_gid) == 0;
    [[maybe_unused]] const bool modeTaken = ::fchmod(fd, old.st_mode & 07777) == 0;
}

bool PendingFile::write(const void* data, size_t size, juce::String& error)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0)
    {
        const auto written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            if (written == 0)
                errno = ENOSPC;
            return failed("writing", error);
        }
        bytes += written;
        size -= (size_t)written;
    }
    return true;
}

bool PendingFile::writeAt(juce::int64 offset, const void* data, size_t size, juce::String& error)
{
    if (::lseek(fd, (off_t)offset, SEEK_SET) < 0)
        return failed("writing", error);
    return write(data, size, error);
}

bool PendingFile::finish(juce::String& error)
{
    if (::fsync(fd) != 0)
        return failed("flushing", error);
    const int closing = fd;
    fd = -1;
    if (::close(closing) != 0)
        return failed("closing", error);
    finished = true;
    return true;
}

// A second name for the file about to be replaced, so that it can be put back. A hard link keeps the target
// in place meanwhile; where the file system has no hard links, the old file steps aside for the moment of
// the move instead.
bool PendingFile::keepOldFile(juce::String& error)
{
    const auto target = finalFile.getFullPathName().toStdString();
    if (!replacing || ::access(target.c_str(), F_OK) != 0)
        return true;
    for (int attempt = 0; attempt < attemptsPerName; ++attempt)
    {
        oldPath = hiddenSibling(finalFile, "old", hiddenNames++);
        if (::link(target.c_str(), oldPath.c_str()) == 0)
            return true;
        if (errno == EEXIST)
            continue;
        if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK)
            break;
        if (::access(oldPath.c_str(), F_OK) == 0)
            continue;
        oldSteppedAside = ::rename(target.c_str(), oldPath.c_str()) == 0;
        if (oldSteppedAside)
            return true;
        break;
    }
    oldPath.clear();
    return failed("keeping the file it replaces,", error);
}

// The partial file takes the target's name only where no file has it, in one step that no other process
// can come between; a file system without that step gets a hard link, which never replaces either.
bool PendingFile::moveWithoutReplacing(const std::string& target) const
{
    if (::renameat2(AT_FDCWD, partialPath.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
    if (::link(partialPath.c_str(), target.c_str()) != 0)
        return false;
    ::unlink(partialPath.c_str());
    return true;
}

bool PendingFile::moveIntoPlace(juce::String& error)
{
    if (!finished)
    {
        errno = EINVAL;
        return failed("moving into place", error);
    }
    const auto target = finalFile.getFullPathName().toStdString();
    if (replacing ? ::rename(partialPath.c_str(), target.c_str()) != 0 : !moveWithoutReplacing(target))
    {
        targetAppeared = !replacing && errno == EEXIST;
        if (targetAppeared)
        {
            error = finalFile.getFullPathName() + " exists; --overwrite replaces it";
            return false;
        }
        return failed("moving into place", error);
    }
    inPlace = true;
    return true;
}

void PendingFile::putBack()
{
    const auto target = finalFile.getFullPathName().toStdString();
    if (inPlace && oldPath.empty())
        // The new file goes back to its partial name, so that it is removed like any unfinished one.
        ::rename(target.c_str(), partialPath.c_str());
    else if (inPlace || oldSteppedAside)
        // Should this fail, the old file stays under its hidden name rather than being lost.
        ::rename(oldPath.c_str(), target.c_str());
    else if (!oldPath.empty())
        ::unlink(oldPath.c_str());
    inPlace = oldSteppedAside = false;
    oldPath.clear();
}

void PendingFile::done()
{
    if (!oldPath.empty())
        ::unlink(oldPath.c_str());
    oldPath.clear();
    committed = true;
    forgetPartialFile(stopSlot);
    stopSlot = -1;
}

CommitResult PendingFile::commit(juce::String& error)
{
    return commitAll({this}, error);
}

CommitResult commitAll(std::initializer_list<PendingFile*> files, juce::String& error)
{
    std::vector<PendingFile*> moved;
    bool ok = true, appeared = false;
    for (auto* file : files)
    {
        if (file == nullptr)
            continue;
        ok = file->keepOldFile(error) && file->moveIntoPlace(error);
        appeared = file->targetAppeared;
        moved.push_back(file);
        if (!ok)
            break;
    }
    for (auto* file : moved)
        if (ok)
            file->done();
        else
            file->putBack();
    return ok ? CommitResult::done : appeared ? CommitResult::targetExists : CommitResult::failed;
}
} // namespace mirl::host
