#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <utility>
#include <vector>

struct sf_private_tag;

namespace mirl::host
{
// What libsndfile reads of a file besides its audio: the string tags (title, artist, comment and the
// rest), the broadcast info of a BWF file (bext), cue points, the instrument chunk with its loops, and
// the cart chunk. The blocks are libsndfile's own records as it hands them over; empty where absent.
struct Metadata
{
    std::vector<std::pair<int, std::string>> strings;
    std::vector<char> broadcast, cues, instrument, cart;
};

// Reads the file's metadata through libsndfile's own reading of it; nothing where it cannot open the file.
[[nodiscard]] Metadata readMetadata(const juce::File& file);

// Writes the metadata into a file libsndfile has just opened for writing, before any audio, with
// mirl-host named as the software in place of the input's. Returns, one line each, what the output's
// container does not hold and so leaves out.
juce::StringArray writeMetadata(sf_private_tag* sound, const Metadata& metadata, int fileFormat,
                                const juce::String& container);
} // namespace mirl::host
