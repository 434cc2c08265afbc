/*
 * Turns file names, --format texts and libsndfile format codes into one another, and decides what
 * an output file is written as. A format code joins a container (major) and an encoding (subtype)
 * in one integer, so most functions mask out the half they need and look it up in the shared
 * tables. chooseOutputFormat ties these together: it checks the name against the request, settles
 * the container, then the encoding, and last compares the size with what the container holds.
 * Refusals travel back as text in `error`.
 */
#include "AudioFileParts.h"

#include <sndfile.h>

namespace mirl::host
{
namespace audiofile
{
namespace
{
const Container* containerOf(int fileFormat)
{
    const int major = fileFormat & SF_FORMAT_TYPEMASK;
    for (const auto& c : writtenContainers)
        if (c.major == major)
            return &c;
    for (const auto& c : readOnlyContainers)
        if (c.major == major)
            return &c;
    return nullptr;
}

const Container* writtenContainerNamed(const juce::String& name)
{
    for (const auto& c : writtenContainers)
        if (name == c.name)
            return &c;
    return nullptr;
}

// Rows may share a name, as the two 8-bit forms do, and this returns the first of them. Take the
// subtype to write from subtypeIn, which tries each row of that name.
const Encoding* encodingNamed(const juce::String& name)
{
    for (const auto& e : encodings)
        if (name == e.name)
            return &e;
    return nullptr;
}

juce::String subtypeLabel(int fileFormat)
{
    if (const auto* e = encodingOf(fileFormat))
        return e->label;
    SF_FORMAT_INFO info{};
    // Only the encoding bits go in: with container bits set, libsndfile would look up the
    // container and return its name instead.
    info.format = fileFormat & SF_FORMAT_SUBMASK;
    return sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof(info)) == 0
               ? juce::String(info.name)
               : juce::String("unknown encoding");
}

// WAV, extensible WAV and RF64 count as one family, so a .wav name agrees with a request for rf64;
// other containers match only themselves.
bool sameFamily(int a, int b)
{
    const auto wavLike = [](int major)
    { return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64; };
    return a == b || (wavLike(a) && wavLike(b));
}

// Asks libsndfile whether this container and encoding can be written at this rate and channel
// count. A fractional rate is cut to a whole number first.
bool holds(int fileFormat, double rate, int channels)
{
    SF_INFO info{};
    info.samplerate = (int)rate;
    info.channels = channels;
    info.format = fileFormat;
    return sf_format_check(&info) != 0;
}

struct Request
{
    const Container* container = nullptr;
    const Encoding* encoding = nullptr;
};

// Splits the text at colons and fills in whichever of container and encoding it names, in either
// order and any letter case; the other stays null. `error` must be empty on entry, since the
// result is read from it at the end.
bool readRequest(const juce::String& text, Request& request, juce::String& error)
{
    juce::StringArray parts;
    parts.addTokens(text.toLowerCase(), ":", {});
    for (const auto& part : parts)
    {
        const auto* container = writtenContainerNamed(part);
        const auto* encoding = encodingNamed(part);
        // Each part must be a known name, and each kind may come once: "flac:int16" passes, while
        // "wav:flac" fails at its second part because a container is already set.
        if ((container != nullptr && request.container != nullptr) ||
            (encoding != nullptr && request.encoding != nullptr) ||
            (container == nullptr && encoding == nullptr))
        {
            error =
                "--format expects a container (wav, rf64, w64, aiff, caf, flac), an encoding (int8, int16, "
                "int24, int32, float, double, ulaw, alaw) or both as flac:int16, got '" +
                text + "'";
            return false;
        }
        request.container = container != nullptr ? container : request.container;
        request.encoding = encoding != nullptr ? encoding : request.encoding;
    }
    if (parts.isEmpty())
        error = "--format needs a container or an encoding";
    return error.isEmpty();
}

// The encoding of an integer or float request in a container, trying the signed and unsigned 8-bit forms.
int subtypeIn(int major, const Encoding& wanted, double rate, int channels)
{
    for (const auto& e : encodings)
        if (juce::String(e.name) == wanted.name && holds(major | e.subtype, rate, channels))
            return e.subtype;
    // No libsndfile encoding has the value 0, so the callers can take it as "none fits".
    return 0;
}

// The lossless encoding nearest to one a container cannot hold: 24-bit for float and wide integers.
int nearestSubtype(int major, const SampleFormat& input)
{
    // The preferred width is tried first, then 24 and 16 bits. A 16-bit integer input starts at
    // 16; a float input, or one whose width is unknown (0 bits), starts at 24 and drops to 16 only
    // if the container refuses 24.
    for (const int subtype :
         {input.bitsPerSample > 0 && input.bitsPerSample <= 16 && !input.floatingPoint ? SF_FORMAT_PCM_16
                                                                                       : SF_FORMAT_PCM_24,
          SF_FORMAT_PCM_24, SF_FORMAT_PCM_16})
        if (holds(major | subtype, input.sampleRate, input.numChannels))
            return subtype;
    return 0;
}

} // namespace

const Encoding* encodingOf(int fileFormat)
{
    for (const auto& e : encodings)
        if (e.subtype == (fileFormat & SF_FORMAT_SUBMASK))
            return &e;
    return nullptr;
}

// Written containers are searched first, so they win an extension that a read-only one shares.
// Extensible WAV is passed over: a name alone never selects it, only a request or an extensible
// input does.
const Container* containerForName(const juce::File& file, bool includeReadOnly)
{
    for (const auto& c : writtenContainers)
        if (c.major != SF_FORMAT_WAVEX && file.hasFileExtension(c.extensions))
            return &c;
    if (includeReadOnly)
        for (const auto& c : readOnlyContainers)
            if (file.hasFileExtension(c.extensions))
                return &c;
    return nullptr;
}

juce::String containerLabel(int fileFormat)
{
    const auto* c = containerOf(fileFormat);
    return c != nullptr ? c->label : "an unknown container";
}

// Derives width and kind from fileFormat, so call it again whenever the encoding changes. An
// encoding outside the table gives 0 bits and not floating.
void describeSample(SampleFormat& format)
{
    const auto* e = encodingOf(format.fileFormat);
    format.bitsPerSample = e != nullptr ? e->bits : 0;
    format.floatingPoint = e != nullptr && e->floating;
}
} // namespace audiofile

using namespace audiofile;

juce::String describeFormat(int fileFormat)
{
    const int subtype = fileFormat & SF_FORMAT_SUBMASK;
    if ((fileFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG)
        return subtype == SF_FORMAT_OPUS ? "Ogg Opus" : "Ogg " + subtypeLabel(fileFormat);
    if ((fileFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG)
        return subtypeLabel(fileFormat);
    // Plain AIFF holds integer PCM only; float and companded samples need its AIFF-C variant, so
    // the label says so.
    if ((fileFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF &&
        (subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE || subtype == SF_FORMAT_ULAW ||
         subtype == SF_FORMAT_ALAW))
        return "AIFF-C, " + subtypeLabel(fileFormat);
    return containerLabel(fileFormat) + ", " + subtypeLabel(fileFormat);
}

// Judges by the encoding, not the container. u-law and A-law do not count as lossy here, so
// chooseOutputFormat keeps them where the container can hold them.
bool isLossy(int fileFormat)
{
    const int subtype = fileFormat & SF_FORMAT_SUBMASK;
    return subtype == SF_FORMAT_VORBIS || subtype == SF_FORMAT_OPUS || subtype == SF_FORMAT_MPEG_LAYER_I ||
           subtype == SF_FORMAT_MPEG_LAYER_II || subtype == SF_FORMAT_MPEG_LAYER_III;
}

bool parseFormatRequest(const juce::String& text, juce::String& error)
{
    Request request;
    return readRequest(text, request, error);
}

// Swaps the extension of an Ogg or MPEG name for .flac, as checkOutputName would refuse such a
// name. Other names, unknown ones included, come back unchanged.
juce::File writableNameFor(const juce::File& file)
{
    const auto* named = containerForName(file, true);
    return named != nullptr && (named->major == SF_FORMAT_OGG || named->major == SF_FORMAT_MPEG)
               ? file.withFileExtension("flac")
               : file;
}

// A name without an extension passes, leaving the container to the request or the input. `error`
// must come in empty here too, or a good name is reported as refused.
bool checkOutputName(const juce::File& file, const OutputRequest& request, juce::String& error)
{
    Request wanted;
    if (request.format.isNotEmpty() && !readRequest(request.format, wanted, error))
        return false;
    // Read-only containers are included so that a lossy name is recognised and gets its own
    // message, not the one for unknown extensions.
    const auto* named = containerForName(file, true);
    if (named != nullptr && (named->major == SF_FORMAT_OGG || named->major == SF_FORMAT_MPEG))
        error =
            file.getFileName() + " would be " + named->label +
            ", but mirl-host writes lossless audio: name the output .wav, .flac, .aiff, .caf, .w64 or .rf64";
    else if (named == nullptr && file.getFileExtension().isNotEmpty())
        error =
            "the name of the output does not say which kind of file to write: name it .wav, .flac, .aiff, "
            ".caf, .w64 or .rf64: " +
            file.getFullPathName();
    else if (named != nullptr && wanted.container != nullptr &&
             !sameFamily(named->major, wanted.container->major))
        error = "--format " + juce::String(wanted.container->name) + " writes " + wanted.container->label +
                ", but the output is named " + file.getFileName();
    return error.isEmpty();
}

bool chooseOutputFormat(const SampleFormat& input, const juce::File& output, const OutputRequest& request,
                        juce::int64 frames, SampleFormat& chosen, juce::String& note, juce::String& error)
{
    Request wanted;
    // checkOutputName parses the request into a local of its own, so it is read again here to fill
    // `wanted`.
    if (!checkOutputName(output, request, error) ||
        (request.format.isNotEmpty() && !readRequest(request.format, wanted, error)))
        return false;
    const bool lossy = isLossy(input.fileFormat);
    const auto* inputContainer = containerOf(input.fileFormat);
    const auto* named = containerForName(output, false);
    // The request decides first, then the name, then the input's own container. FLAC stands in
    // when neither says anything and the input is lossy or in a container not in the tables.
    int major = wanted.container != nullptr          ? wanted.container->major
                : named != nullptr                   ? named->major
                : lossy || inputContainer == nullptr ? SF_FORMAT_FLAC
                                                     : inputContainer->major;
    // A .wav name keeps an extensible or RF64 input's own form; a .rf64 name always means RF64.
    if (named != nullptr && named->major != SF_FORMAT_RF64 && wanted.container == nullptr &&
        sameFamily(major, input.fileFormat & SF_FORMAT_TYPEMASK))
        major = input.fileFormat & SF_FORMAT_TYPEMASK;
    const Encoding* encoding = wanted.encoding;
    // An encoding named in the request outranks the float option: with int16 asked for,
    // floatOutput changes nothing.
    if (encoding == nullptr && request.floatOutput)
        encoding = encodingNamed("float");
    // 0 means not settled yet. An encoding that was asked for is used or refused, never replaced.
    // Otherwise the input's exact encoding is tried, then another form of the same name, such as
    // signed for unsigned 8-bit, then the nearest lossless one. A float WAV going to out.flac
    // fails the first two, as FLAC has no float, and ends at 24-bit.
    int subtype = 0;
    if (encoding != nullptr)
    {
        subtype = subtypeIn(major, *encoding, input.sampleRate, input.numChannels);
        if (subtype == 0)
        {
            error = containerLabel(major) + " cannot hold " + encoding->label + " audio of " +
                    juce::String(input.numChannels) + " channels at " + juce::String(input.sampleRate) +
                    " Hz";
            return false;
        }
    }
    else if (!lossy &&
             holds(major | (input.fileFormat & SF_FORMAT_SUBMASK), input.sampleRate, input.numChannels))
        subtype = input.fileFormat & SF_FORMAT_SUBMASK;
    else if (const auto* kept = encodingOf(input.fileFormat); kept != nullptr && !lossy)
        subtype = subtypeIn(major, *kept, input.sampleRate, input.numChannels);
    if (subtype == 0)
        subtype = nearestSubtype(major, input);
    if (subtype == 0)
    {
        error = "cannot write " + juce::String(input.numChannels) + " channels at " +
                juce::String(input.sampleRate) + " Hz as " + containerLabel(major);
        return false;
    }
    // Rate and channel count carry over from the input; width and kind must be derived anew,
    // because the size below depends on the output's width.
    chosen = input;
    chosen.fileFormat = major | subtype;
    describeSample(chosen);
    // The size of the samples uncompressed, counted in 64 bits so that long files do not wrap.
    // Five hours of 48 kHz stereo at 24 bits are 864000000 frames * 2 * 3 = 5184000000 bytes, past
    // 4 GiB. An unknown width counts as one byte.
    const auto bytes = (juce::uint64)frames * (juce::uint64)input.numChannels *
                       (juce::uint64)juce::jmax(1, chosen.bitsPerSample / 8);
    const bool pastFourGiB = bytes + headerAllowance > maxRiffBytes;
    // RF64 is WAV with 64-bit sizes, so a long WAV moves to it under the same name and with the
    // same encoding. AIFF has no such form and is refused.
    if ((major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX) && pastFourGiB)
        chosen.fileFormat = SF_FORMAT_RF64 | subtype;
    else if (major == SF_FORMAT_AIFF && pastFourGiB)
    {
        error = "the output would pass the 4 GiB an AIFF file holds: name it .rf64, .w64, .caf or .flac: " +
                output.getFullPathName();
        return false;
    }
    // The note tells of a change the user did not ask for, so it is left alone when the request or
    // the float option fixed the encoding.
    if (lossy && encoding == nullptr)
        note = "the input is " + describeFormat(input.fileFormat) + ", which is lossy; the output is " +
               describeFormat(chosen.fileFormat) + ", lossless";
    else if (encoding == nullptr && subtype != (input.fileFormat & SF_FORMAT_SUBMASK))
        note = containerLabel(major) + " cannot hold the input's " + subtypeLabel(input.fileFormat) +
               " audio; the output is " + describeFormat(chosen.fileFormat);
    return true;
}
} // namespace mirl::host
