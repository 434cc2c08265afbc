/*
 * Checks the places a command will write to before it does any work, and builds the hidden names
 * its unfinished files carry. Links are resolved first, and files that exist are compared by
 * device and inode, so different spellings of one file count as the same. checkOutputs runs the
 * checks in turn, stops at the first that fails and leaves the message in `error`. Several checks
 * take an empty `error` as success, so it has to come in empty.
 */
#include "Paths.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace mirl::host
{
namespace
{
constexpr long fallbackNameMax = NAME_MAX;

long longestNameIn(const std::string& folder)
{
    errno = 0;
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    // pathconf gives -1 both when it fails, as for a missing folder, and when the folder has no
    // limit; the fallback serves both.
    return limit > 0 ? limit : fallbackNameMax;
}

// The first bytes of a UTF-8 name, cut before a character rather than inside one.
std::string utf8Prefix(const std::string& name, size_t maxBytes)
{
    if (name.size() <= maxBytes)
        return name;
    // A continuation byte has 10 as its top bits, so the cut moves back to the start of a
    // character. "aé" is the bytes 61 c3 a9: with maxBytes 2, name[2] is a9, `end` drops to 1 and
    // "a" is left.
    size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xc0) == 0x80)
        --end;
    return name.substr(0, end);
}

juce::String reason()
{
    return juce::String(std::strerror(errno));
}

// What tells files apart: the device and inode of one that exists, the resolved path of one to come.
std::string identity(const juce::File& file)
{
    struct stat info = {};
    // Hard links to one file share an inode, so they count as one file here. The prefixes keep an
    // inode identity from ever equalling a path identity.
    if (::stat(file.getFullPathName().toRawUTF8(), &info) == 0)
        return "inode " + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    return "path " + resolvedFile(file).getFullPathName().toStdString();
}
} // namespace

juce::File resolvedFile(const juce::File& file)
{
    std::error_code ec;
    // Resolves the part of the path that exists and tidies the rest by text alone, so a file to
    // come keeps its name. With `ec` a failure does not throw; the path is then given back as it
    // came.
    const auto resolved = std::filesystem::weakly_canonical(file.getFullPathName().toStdString(), ec);
    return ec ? file : juce::File(juce::String(resolved.string()));
}

bool checkDistinct(const std::vector<NamedPath>& reads, const std::vector<NamedPath>& writes,
                   juce::String& error)
{
    std::map<std::string, const NamedPath*> read, written;
    // Two reads of the same file are allowed: emplace keeps the first and ignores the other. The
    // pointers lead into the caller's vectors.
    for (const auto& r : reads)
        read.emplace(identity(r.file), &r);
    for (const auto& w : writes)
    {
        const auto id = identity(w.file);
        if (const auto r = read.find(id); r != read.end())
            error = w.role + " would overwrite " + r->second->role + ": " + r->second->file.getFullPathName();
        else if (const auto other = written.find(id); other != written.end())
            error =
                other->second->role + " and " + w.role + " are the same file: " + w.file.getFullPathName();
        if (error.isNotEmpty())
            return false;
        written.emplace(id, &w);
    }
    return true;
}

bool checkOutsideBundle(const juce::File& bundle, const std::vector<NamedPath>& writes, juce::String& error)
{
    const auto folder = resolvedFile(bundle);
    struct stat bundleInfo = {};
    const bool bundleExists = ::stat(folder.getFullPathName().toRawUTF8(), &bundleInfo) == 0;
    // The same folder may be mounted at another path too: each folder the output lies in is compared by
    // its device and inode as well as by its name.
    const auto isTheBundle = [&](const juce::File& f)
    {
        struct stat info = {};
        return f == folder || (bundleExists && ::stat(f.getFullPathName().toRawUTF8(), &info) == 0 &&
                               info.st_dev == bundleInfo.st_dev && info.st_ino == bundleInfo.st_ino);
    };
    const auto liesInside = [&](const juce::File& file)
    {
        // Starts at the output itself, so an output that is the bundle counts as inside. The root
        // is its own parent, which ends the walk.
        for (auto f = file; f != f.getParentDirectory(); f = f.getParentDirectory())
            if (isTheBundle(f))
                return true;
        return false;
    };
    for (const auto& w : writes)
        if (liesInside(resolvedFile(w.file)))
        {
            error = w.role + " lies inside the plug-in bundle " + bundle.getFullPathName() +
                    ", which the run loads: " + w.file.getFullPathName();
            return false;
        }
    return true;
}

bool checkOverwrite(const juce::File& target, bool overwrite, juce::String& error)
{
    // existsAsFile is false for a folder, so a folder passes here and is refused by
    // checkReplaceable.
    if (!overwrite && target.existsAsFile())
        error = target.getFullPathName() + " exists; --overwrite replaces it";
    return error.isEmpty();
}

bool checkOutputs(const std::vector<NamedPath>& reads, const std::vector<NamedPath>& writes,
                  const juce::File& bundle, bool overwrite, juce::String& error)
{
    // These two come first and do not look at `overwrite`: --overwrite never permits replacing an
    // input or writing into the bundle.
    if (!checkDistinct(reads, writes, error) || !checkOutsideBundle(bundle, writes, error))
        return false;
    for (const auto& w : writes)
        if (!checkOverwrite(w.file, overwrite, error) || !checkReplaceable(w.file, error))
            return false;
    return true;
}

bool checkReplaceable(const juce::File& target, juce::String& error)
{
    const auto file = resolvedFile(target);
    const auto folder = file.getParentDirectory();
    const auto folderPath = folder.getFullPathName().toStdString();
    const auto filePath = file.getFullPathName().toStdString();
    struct stat folderInfo = {}, fileInfo = {};
    const bool exists = ::stat(filePath.c_str(), &fileInfo) == 0;
    // The order matters, as the first match gives the message. A rename needs write permission on
    // the folder, not on the file, so the file's own write bit is tested separately to respect a
    // protected file. In a folder with the sticky bit, such as /tmp, the system lets only the
    // owner of the file or folder, or root, replace a file.
    if (::stat(folderPath.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode))
        error = "no such folder for the output: " + folder.getFullPathName();
    else if (exists && S_ISDIR(fileInfo.st_mode))
        error = "the output is a folder: " + file.getFullPathName();
    else if (exists && !S_ISREG(fileInfo.st_mode))
        error = "the output is not a regular file: " + file.getFullPathName();
    else if (exists && ::access(filePath.c_str(), W_OK) != 0)
        error = "the output is write-protected: " + file.getFullPathName();
    else if (::access(folderPath.c_str(), W_OK | X_OK) != 0)
        error = "cannot write into the folder " + folder.getFullPathName() + ": " + reason();
    else if (exists && (folderInfo.st_mode & S_ISVTX) != 0 && ::geteuid() != 0 &&
             fileInfo.st_uid != ::geteuid() && folderInfo.st_uid != ::geteuid())
        error = "cannot replace " + file.getFullPathName() +
                ": another user owns it in a folder where only owners may replace files";
    return error.isEmpty();
}

std::string hiddenSibling(const juce::File& target, const char* purpose, unsigned serial, pid_t process)
{
    const auto folder = target.getParentDirectory().getFullPathName().toStdString();
    const std::string suffix =
        "." + std::string(purpose) + "-" + std::to_string(process) + "-" + std::to_string(serial);
    const auto limit = (size_t)longestNameIn(folder);
    // Only the target's name is shortened, never the suffix, from which removeStalePartialFiles
    // reads the process and serial. With a limit of 255, ".partial-1234-7" takes 15 bytes and the
    // leading dot 1, so 239 remain for the name.
    const auto room = limit > suffix.size() + 1 ? limit - suffix.size() - 1 : 0;
    const auto name = "." + utf8Prefix(target.getFileName().toStdString(), room) + suffix;
    return (folder == "/" ? folder : folder + "/") + name;
}
} // namespace mirl::host
