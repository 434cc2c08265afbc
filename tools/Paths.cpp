/*
 * Compares and resolves paths through the file system, so links and spellings don't matter.
 */
#include "Paths.h"

#include <filesystem>

namespace mirl::host
{
juce::File resolvedFile(const juce::File& file)
{
    std::error_code ec;
    const auto resolved = std::filesystem::weakly_canonical(file.getFullPathName().toStdString(), ec);
    return ec ? file : juce::File(juce::String(resolved.string()));
}

bool sameFile(const juce::File& a, const juce::File& b)
{
    std::error_code ec;
    const auto pathA = a.getFullPathName().toStdString(), pathB = b.getFullPathName().toStdString();
    // equivalent needs both files to exist; otherwise the resolved spellings are compared, which
    // also works for an output not made yet.
    if (std::filesystem::exists(pathA, ec) && std::filesystem::exists(pathB, ec))
        return std::filesystem::equivalent(pathA, pathB, ec);
    return resolvedFile(a) == resolvedFile(b);
}
} // namespace mirl::host
