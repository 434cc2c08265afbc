/*
 * Writes audio files that carry titles, broadcast info, a cart chunk, cue points and a loop,
 * renders them with mirl-host and compares the tags before and after. Both sides are read through
 * libsndfile by readTags, which turns them into plain values that compare with ==, so the host's
 * own reader is not used to judge its writer. One test keeps the container the same and expects
 * everything to survive, or nothing under --no-metadata. The other goes from WAV to FLAC and
 * expects each loss to be named.
 */
#include "HostTest.h"

#include <sndfile.h>

#include <cstring>
#include <map>

namespace
{
using HostMetadata = mirl::test::HostTest;
using mirl::test::runHost;

constexpr int testFrames = 24000;
constexpr const char* softwareName = "mirl-host " MIRL_HOST_VERSION;

// What libsndfile reads of a file's tags, in comparable form.
struct Tags
{
    // Keyed by libsndfile's SF_STR_ type, so a tag that is missing, added or moved to another type
    // makes two maps unequal.
    std::map<int, std::string> strings;
    bool hasBroadcast = false;
    std::string originator, description, cartTitle;
    juce::uint64 timeReference = 0;
    // Sample offset and name of each cue point, in file order.
    std::vector<std::pair<juce::int64, std::string>> cues;
    std::vector<std::pair<unsigned, unsigned>> loops;
};

// A file that does not open records a failure and gives an empty Tags. The check is an EXPECT
// because gtest's fatal assertions cannot be used in a function that returns a value.
Tags readTags(const juce::File& file)
{
    Tags tags;
    SF_INFO info{};
    SNDFILE* f = sf_open(file.getFullPathName().toRawUTF8(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << file.getFullPathName() << ": " << sf_strerror(nullptr);
    if (f == nullptr)
        return tags;
    // An empty string counts as no tag, so a container that stores blank fields compares equal to
    // one that stores none.
    for (int type = SF_STR_FIRST; type <= SF_STR_LAST; ++type)
        if (const char* text = sf_get_string(f, type); text != nullptr && *text != '\0')
            tags.strings[type] = text;
    SF_BROADCAST_INFO bext{};
    if (sf_command(f, SFC_GET_BROADCAST_INFO, &bext, sizeof(bext)) == SF_TRUE)
    {
        tags.hasBroadcast = true;
        // The text fields of these chunks have a fixed width and may fill it without a terminating
        // zero, so strnlen bounds the copy.
        tags.originator = std::string(bext.originator, strnlen(bext.originator, sizeof(bext.originator)));
        tags.description = std::string(bext.description, strnlen(bext.description, sizeof(bext.description)));
        // The time reference is stored as two 32-bit halves. The cast comes before the shift,
        // which would otherwise overflow: a high half of 1 and a low half of 172800000 give
        // 4467767296 samples.
        tags.timeReference = ((juce::uint64)bext.time_reference_high << 32) | bext.time_reference_low;
    }
    SF_CART_INFO cart{};
    if (sf_command(f, SFC_GET_CART_INFO, &cart, sizeof(cart)) == SF_TRUE)
        tags.cartTitle = std::string(cart.title, strnlen(cart.title, sizeof(cart.title)));
    SF_CUES cues{};
    if (sf_command(f, SFC_GET_CUE, &cues, sizeof(cues)) == SF_TRUE)
        for (juce::uint32 i = 0; i < cues.cue_count; ++i)
            tags.cues.emplace_back(cues.cue_points[i].sample_offset, cues.cue_points[i].name);
    SF_INSTRUMENT instrument{};
    if (sf_command(f, SFC_GET_INSTRUMENT, &instrument, sizeof(instrument)) == SF_TRUE)
        for (int i = 0; i < instrument.loop_count; ++i)
            tags.loops.emplace_back(instrument.loops[i].start, instrument.loops[i].end);
    sf_close(f);
    return tags;
}

// A tone carrying every kind of tag libsndfile writes, as much of it as the container holds.
void writeTagged(const juce::File& file, int format)
{
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = format;
    SNDFILE* f = sf_open(file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    const std::pair<int, const char*> strings[] = {
        {SF_STR_TITLE, "Take 7"},        {SF_STR_ARTIST, "The Tolvane Quartet"},
        {SF_STR_COMMENT, "room mics"},   {SF_STR_COPYRIGHT, "(c) 2026 Tolvane"},
        {SF_STR_DATE, "2026-11-30"},     {SF_STR_ALBUM, "Sessions"},
        {SF_STR_GENRE, "Jazz"},          {SF_STR_TRACKNUMBER, "7"},
        {SF_STR_SOFTWARE, "a recorder"},
    };
    // Results of the setters are ignored, since not every container takes every tag; the tests
    // read the file back to learn what it holds. Tags are set before any audio because libsndfile
    // places chunks such as bext ahead of the data.
    for (const auto& [type, text] : strings)
        sf_set_string(f, type, text);
    SF_BROADCAST_INFO bext{};
    std::strncpy(bext.description, "Studio B, second day", sizeof(bext.description));
    std::strncpy(bext.originator, "Tolvane Recorder", sizeof(bext.originator));
    // Date and time fill their fields exactly, ten and eight characters, so they are copied as
    // bytes with no room for a terminator.
    std::memcpy(bext.origination_date, "2026-11-30", sizeof(bext.origination_date));
    std::memcpy(bext.origination_time, "14:05:00", sizeof(bext.origination_time));
    bext.time_reference_low = 172800000u;
    // A high half other than zero shows up a copy that keeps only the lower 32 bits.
    bext.time_reference_high = 1u;
    sf_command(f, SFC_SET_BROADCAST_INFO, &bext, sizeof(bext));
    SF_CART_INFO cart{};
    std::memcpy(cart.version, "0101", 4);
    std::strncpy(cart.title, "Station ident", sizeof(cart.title) - 1);
    sf_command(f, SFC_SET_CART_INFO, &cart, sizeof(cart));
    SF_CUES cues{};
    cues.cue_count = 2;
    for (juce::uint32 i = 0; i < 2; ++i)
    {
        auto& p = cues.cue_points[i];
        p.indx = (juce::int32)i + 1;
        p.position = 0;
        std::memcpy(&p.fcc_chunk, "data", 4);
        // The markers fall at 4800 and 14400 frames, or 0.1 s and 0.3 s, both inside the 24000
        // frames of audio.
        p.sample_offset = 4800 + 9600 * i;
        std::snprintf(p.name, sizeof(p.name), "marker %u", (unsigned)i + 1);
    }
    sf_command(f, SFC_SET_CUE, &cues, sizeof(cues));
    SF_INSTRUMENT instrument{};
    instrument.basenote = 60;
    instrument.velocity_hi = 127;
    instrument.key_hi = 127;
    instrument.loop_count = 1;
    // One forward loop from frame 2400 to 21600; readTags compares these two ends.
    instrument.loops[0] = {SF_LOOP_FORWARD, 2400, 21600, 0};
    sf_command(f, SFC_SET_INSTRUMENT, &instrument, sizeof(instrument));
    // Samples are interleaved, so frame i takes places 2i and 2i + 1, and both channels get the
    // same tone.
    std::vector<float> x((size_t)testFrames * 2);
    for (int i = 0; i < testFrames; ++i)
        x[(size_t)(2 * i)] = x[(size_t)(2 * i + 1)] =
            (float)(0.25 * std::sin(2.0 * M_PI * 440.0 * i / 48000.0));
    ASSERT_EQ(sf_writef_float(f, x.data(), testFrames), testFrames);
    // Closing completes the file, so its result is checked before anyone reads the tags back.
    ASSERT_EQ(sf_close(f), 0);
}

// Every container keeps what the input carries of the kinds it holds, as libsndfile reads both files,
// and names mirl-host as the software; --no-metadata writes none of it.
TEST_F(HostMetadata, EachContainerCarriesTheInputsTagsThroughARender)
{
    struct Case
    {
        const char* label;
        const char* name;
        int format;
        bool broadcast, cues, loops; // what the container is known to hold
    };
    const Case cases[] = {
        {"WAV 24-bit", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, true, true, true},
        {"WAV 16-bit", "in16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true, true, true},
        {"WAV float", "inf.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, true, true, true},
        {"RF64", "in.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, true, false, false},
        {"CAF", "in.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_24, false, false, false},
        {"AIFF", "in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, false, false, false},
        {"FLAC", "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, false, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        writeTagged(file(c.name), c.format);
        const auto in = readTags(file(c.name));
        // The input is checked against the table first. Without this, a tag that was never written
        // would be missing from both files and the comparisons below would pass on nothing.
        ASSERT_EQ(in.strings.count(SF_STR_TITLE), 1u) << "the input holds a title";
        ASSERT_EQ(in.hasBroadcast, c.broadcast);
        ASSERT_EQ(!in.cartTitle.empty(), c.broadcast) << "a cart chunk where a bext chunk goes";
        ASSERT_EQ(!in.cues.empty(), c.cues);
        ASSERT_EQ(!in.loops.empty(), c.loops);

        // Prefixing the name keeps its extension, so the output goes to the same container as the
        // input and no kind of tag has to be dropped.
        const auto output = file(juce::String("out-" + juce::String(c.name)).toRawUTF8());
        const auto run = runHost({"render", path(c.name), output.getFullPathName(), "--overwrite"});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_FALSE(run.output.contains("does not hold")) << run.output;
        auto out = readTags(output);
        // libsndfile adds its own name after ours.
        EXPECT_TRUE(juce::String(out.strings[SF_STR_SOFTWARE]).startsWith(softwareName))
            << out.strings[SF_STR_SOFTWARE];
        // The software string is the one tag that should change, so the output's own value is put
        // in its place. The maps must then match whole, which also catches a tag that the render
        // added.
        auto expected = in.strings;
        expected[SF_STR_SOFTWARE] = out.strings[SF_STR_SOFTWARE];
        EXPECT_EQ(out.strings, expected);
        EXPECT_EQ(out.hasBroadcast, in.hasBroadcast);
        EXPECT_EQ(out.originator, in.originator);
        EXPECT_EQ(out.description, in.description);
        EXPECT_EQ(out.timeReference, in.timeReference);
        EXPECT_EQ(out.cartTitle, in.cartTitle);
        EXPECT_EQ(out.cues, in.cues);
        EXPECT_EQ(out.loops, in.loops);

        // This render replaces the file just checked, so tags left over from the first render
        // would show as well. Even the software name must be absent.
        const auto bare =
            runHost({"render", path(c.name), output.getFullPathName(), "--overwrite", "--no-metadata"});
        ASSERT_EQ(bare.exitCode, 0) << bare.output;
        const auto none = readTags(output);
        EXPECT_TRUE(none.strings.empty());
        EXPECT_FALSE(none.hasBroadcast);
        EXPECT_TRUE(none.cartTitle.empty());
        EXPECT_TRUE(none.cues.empty());
        EXPECT_TRUE(none.loops.empty());
    }
}

// A container that cannot hold a kind of tag says so, naming it, and keeps the rest.
TEST_F(HostMetadata, WhatTheOutputsContainerCannotHoldIsNamed)
{
    writeTagged(file("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    const auto run = runHost({"render", path("in.wav"), path("out.flac")});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.output.contains("FLAC does not hold the input's broadcast info (bext)")) << run.output;
    EXPECT_TRUE(run.output.contains("FLAC does not hold the input's cart chunk")) << run.output;
    EXPECT_TRUE(run.output.contains("FLAC does not hold the input's cue points")) << run.output;
    EXPECT_TRUE(run.output.contains("FLAC does not hold the input's instrument and loop points"))
        << run.output;
    // Losing the chunks must not cost the plain strings, so title and artist are looked up in the
    // FLAC file.
    const auto out = readTags(file("out.flac"));
    EXPECT_EQ(out.strings.count(SF_STR_TITLE), 1u);
    EXPECT_EQ(out.strings.count(SF_STR_ARTIST), 1u);
}
} // namespace
