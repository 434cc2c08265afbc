/*
 * Encodes float audio into a pending file through libsndfile. create settles the format, opens the
 * file and sizes the buffers for one of four routes: packed PCM bytes, 32-bit integers, doubles or
 * floats. write cuts its input into runs that queue dithers, rounds and interleaves, and flush
 * hands over each block of framesPerWrite frames. finish writes what is left, updates the header
 * and closes libsndfile's handle before finishing the pending file; commit is a separate step.
 * rawWidth and integerBits, set in create, pick the route in both queue and flush, so the two must
 * test them alike.
 */
#include "AudioFileParts.h"
#include "Companding.h"
#include "RawPcm.h"

#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>

namespace mirl::host
{
using namespace audiofile;

AudioFileWriter::~AudioFileWriter()
{
    // finish nulls the handle once it is closed, so this closes only that of a writer given up
    // before then.
    if (sound != nullptr)
        sf_close(sound);
}

bool AudioFileWriter::create(const juce::File& target, const SampleFormat& wanted, juce::int64 expectedFrames,
                             bool replace, juce::String& error, const Options& options)
{
    sampleFormat = wanted;
    if (sampleFormat.fileFormat == 0)
    {
        SampleFormat asked = wanted;
        // Stands when no table entry matches: 20-bit integer input asks for 24-bit PCM. Otherwise
        // the first match replaces it, so 8 bits picks SF_FORMAT_PCM_S8 and not u-law or A-law,
        // which are also listed with 8.
        asked.fileFormat = (wanted.floatingPoint ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_24) | SF_FORMAT_WAV;
        for (const auto& e : encodings)
            if (e.bits == wanted.bitsPerSample && e.floating == wanted.floatingPoint)
            {
                asked.fileFormat = SF_FORMAT_WAV | e.subtype;
                break;
            }
        juce::String note;
        if (!chooseOutputFormat(asked, target, {}, expectedFrames, sampleFormat, note, error))
            return false;
    }
    SF_INFO info{};
    info.samplerate = (int)sampleFormat.sampleRate;
    info.channels = sampleFormat.numChannels;
    info.format = sampleFormat.fileFormat;
    // Tested ahead of file.create, so a refused format never gets as far as a pending file.
    if (sampleFormat.numChannels < 1 || sampleFormat.numChannels > maxChannels || !sf_format_check(&info))
    {
        error = "cannot write " + juce::String(sampleFormat.numChannels) + " channels at " +
                juce::String(sampleFormat.sampleRate) + " Hz as " + describeFormat(sampleFormat.fileFormat);
        return false;
    }
    if (!file.create(target, replace, error))
        return false;
    // A copy of the partial file's descriptor, for the reason the reader gives libsndfile one; writes
    // through it reach the same file, which the pending file still flushes and closes itself.
    const int copy = ::fcntl(file.descriptor(), F_DUPFD_CLOEXEC, 0);
    sound = copy >= 0 ? sf_open_fd(copy, SFM_WRITE, &info, SF_TRUE) : nullptr;
    if (sound == nullptr)
    {
        error = "cannot write " + describeFormat(sampleFormat.fileFormat) + " to " +
                target.getFullPathName() + ": " + sf_strerror(nullptr);
        return false;
    }
    if (options.metadata != nullptr)
        leftOut = writeMetadata(sound, *options.metadata, sampleFormat.fileFormat,
                                containerLabel(sampleFormat.fileFormat));
    // u-law and A-law are encoded from 16-bit steps.
    const auto* e = encodingOf(sampleFormat.fileFormat);
    const bool companded = e != nullptr && (e->subtype == SF_FORMAT_ULAW || e->subtype == SF_FORMAT_ALAW);
    // 0 marks output that is not rounded to integer steps. u-law and A-law get 16 here, though the
    // table lists them with 8 bits.
    integerBits = e == nullptr || e->floating ? 0 : companded ? 16 : e->bits;
    appliedDither = ditherFor(options.dither, integerBits, !companded);
    companderTable = companded ? companderSteps(e->subtype) : std::vector<float>();
    ditherer.prepare(appliedDither, integerBits, sampleFormat.numChannels, options.ditherSeed);
    const auto samples = (size_t)framesPerWrite * (size_t)sampleFormat.numChannels;
    rawWidth = integerBits == 8 * 2 || integerBits == 8 * 3 ? rawPcmWidth(sound, sampleFormat.fileFormat) : 0;
    // Only the chosen route's buffers get a size. Packed PCM keeps the steps of all channels at
    // once, the integer route those of one channel at a time.
    if (rawWidth > 0)
    {
        rawBytes.resize(samples * (size_t)rawWidth + sizeof(juce::uint32));
        channelSteps.resize(samples);
    }
    else if (integerBits > 0)
    {
        integers.resize(samples);
        channelSteps.resize((size_t)framesPerWrite);
    }
    else if (sampleFormat.bitsPerSample == 64)
        doubles.resize(samples);
    else
        floats.resize(samples);
    return true;
}

namespace
{
// Rounds float samples of one channel to the nearest step of a `bits`-bit integer (halves away from
// zero), scaled to the full 32-bit range as libsndfile takes integers; returns how many had to be
// clipped. All in float and integer lanes, so wide vectors take several samples at once: scaling by a
// power of two is exact, and so is the fraction left after truncating.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
int toIntegers(const float* __restrict in, int numFrames, int bits, juce::int32* __restrict out)
{
    const float scale = std::ldexp(1.0f, bits - 1), low = -scale;
    // The top step of 32-bit audio lies between floats: the largest float below it stands in.
    const float high = bits < 32 ? scale - 1.0f : std::nextafter(scale, 0.0f);
    // A sample that would round past the top step counts as clipped: at 16 bits 32767.4 still
    // rounds to 32767, but 32767.5 would round to 32768.
    const float overAt = bits < 32 ? high + 0.5f : scale;
    const float underAt = bits < 32 ? low - 0.5f : low;
    const float underTie = bits < 32 ? underAt : std::numeric_limits<float>::quiet_NaN();
    const int shift = 32 - bits;
    int clipped = 0;
    for (int i = 0; i < numFrames; ++i)
    {
        const float scaled = in[i] * scale;
        // NaN is the one value unequal to itself; it becomes 0, since converting it to an integer
        // is undefined.
        const float y = scaled == scaled ? scaled : 0.0f;
        const int over = y >= overAt, under = (y < underAt) | (y == underTie);
        clipped += over + under;
        // Limiting comes before the conversion because a float outside the int32 range has no
        // defined result there.
        const float limited = std::min(std::max(y, low), high);
        auto whole = (juce::int32)limited;
        const float fraction = limited - (float)whole;
        // The conversion dropped the fraction, so this adds it back as a step: 2.5 gives 2 and
        // then 3, -2.5 gives -2 and then -3.
        whole += (fraction >= 0.5f) - (fraction <= -0.5f);
        // Clipped samples take the top or bottom step, chosen by masks rather than branches.
        const juce::int32 clip = std::numeric_limits<juce::int32>::min() ^ -over, mask = -(over | under);
        // Shifted as unsigned because whole may be negative. At 16 bits a sample of 0.5 is step
        // 16384, stored as 16384 << 16 = 1073741824.
        out[i] = ((juce::int32)((juce::uint32)whole << shift) & ~mask) | (clip & mask);
    }
    return clipped;
}
} // namespace

// Needs queued + numFrames to be at most framesPerWrite, which write ensures; the buffers have no
// room for more.
void AudioFileWriter::queue(juce::AudioBuffer<float>& source, int start, int numFrames)
{
    const auto channels = (size_t)sampleFormat.numChannels;
    const size_t first = (size_t)queued * channels;
    constexpr float fromSteps = 0x1p-31f;
    for (size_t c = 0; c < channels; ++c)
    {
        float* in = source.getWritePointer((int)c, start);
        // framesWritten moves on only after the loop, so every channel is dithered from the same
        // frame position.
        ditherer.apply(in, numFrames, (int)c, framesWritten);
        if (rawWidth > 0)
        {
            // Channels lie framesPerWrite steps apart however short the run is: channel 2 starts
            // at step 32768.
            auto* steps = channelSteps.data() + c * framesPerWrite;
            clipped += toIntegers(in, numFrames, integerBits, steps);
            for (int i = 0; i < numFrames; ++i)
                in[i] = (float)steps[i] * fromSteps;
        }
        else if (integerBits > 0)
        {
            clipped += toIntegers(in, numFrames, integerBits, channelSteps.data());
            for (size_t i = 0; i < (size_t)numFrames; ++i)
            {
                // With 100 stereo frames queued, first is 200, so frame 3 of channel 1 lands at
                // 200 + 6 + 1 = 207.
                integers[first + i * channels + c] = channelSteps[i];
                // The shift recovers the 16-bit step and 32768 makes it an index: step -32768
                // reads entry 0, step 0 entry 32768 and step 32767 entry 65535.
                in[i] = companderTable.empty() ? (float)channelSteps[i] * fromSteps
                                               : companderTable[(size_t)((channelSteps[i] >> 16) + 32768)];
            }
        }
        else if (sampleFormat.bitsPerSample == 64)
            for (size_t i = 0; i < (size_t)numFrames; ++i)
                doubles[first + i * channels + c] = in[i];
        else
            for (size_t i = 0; i < (size_t)numFrames; ++i)
                floats[first + i * channels + c] = in[i];
    }
    auto* raw = rawBytes.data() + first * (size_t)rawWidth;
    if (rawWidth == 3)
        toRawPcm<3>(channelSteps.data(), (int)channels, numFrames, raw);
    else if (rawWidth == 2)
        toRawPcm<2>(channelSteps.data(), (int)channels, numFrames, raw);
    queued += numFrames;
    framesWritten += numFrames;
}

bool AudioFileWriter::flush(juce::String& error)
{
    // Cleared so that an old error is not taken for the cause of a short write.
    errno = 0;
    const auto frameBytes = (sf_count_t)rawWidth * sampleFormat.numChannels;
    // frameBytes is 0 off the packed route, so only that branch may divide by it. A frame written
    // in part is dropped by the division and shows up as a short write.
    const sf_count_t written =
        rawWidth > 0      ? sf_write_raw(sound, rawBytes.data(), queued * frameBytes) / frameBytes
        : integerBits > 0 ? sf_writef_int(sound, integers.data(), queued)
        : sampleFormat.bitsPerSample == 64 ? sf_writef_double(sound, doubles.data(), queued)
                                           : sf_writef_float(sound, floats.data(), queued);
    const bool complete = written == queued;
    // Reset on failure too, so a failed block is not offered again.
    queued = 0;
    if (complete)
        return true;
    if (errno == 0)
        errno = EIO;
    return file.failed("writing", error);
}

bool AudioFileWriter::write(juce::AudioBuffer<float>& source, int start, int numFrames, juce::String& error)
{
    while (numFrames > 0)
    {
        // At least 1, since a full block is flushed at once. With 10000 frames queued, a call with
        // 20000 takes 6384, flushes, and leaves 13616 queued.
        const int run = std::min(numFrames, framesPerWrite - queued);
        queue(source, start, run);
        start += run;
        numFrames -= run;
        if (queued == framesPerWrite && !flush(error))
            return false;
    }
    return true;
}

bool AudioFileWriter::finish(juce::String& error)
{
    if (queued > 0 && !flush(error))
        return false;
    errno = 0;
    sf_command(sound, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    // Asked before sf_close, which frees the handle that holds the error.
    const bool headerWritten = sf_error(sound) == SF_ERR_NO_ERROR;
    const int closing = sf_close(sound);
    sound = nullptr;
    if (!headerWritten || closing != 0)
    {
        if (errno == 0)
            errno = EIO;
        return file.failed("writing", error);
    }
    return file.finish(error);
}
} // namespace mirl::host
