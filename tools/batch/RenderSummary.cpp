/*
 * Turns the raw results of one render into a flat summary, then writes that as aligned text lines
 * or as a JSON document. summarise comes first and converts linear levels to dBFS and frames to
 * seconds; printSummary and summaryJson read only the summary, so neither needs the settings or
 * the report. The two differ in how they treat a figure that does not apply: the JSON keeps its
 * key with null, the text leaves its line out. Silence travels as minus infinity until it is
 * written.
 */
#include "RenderSummary.h"

namespace mirl::host
{
namespace
{
double dbfs(double gain)
{
    // A gain of 1.0 gives 0 dBFS and 0.5 gives about -6.02. Zero, a negative gain and NaN all fail
    // the test and count as silence, so log10 never sees them.
    return gain > 0.0 ? 20.0 * std::log10(gain) : -std::numeric_limits<double>::infinity();
}

LevelFigures figuresOf(const Levels& l)
{
    return {dbfs(l.peak), dbfs(l.rms())};
}

juce::String describe(const LevelFigures& l)
{
    return "peak " + formatDb(l.peakDbfs, "dBFS") + ", RMS " + formatDb(l.rmsDbfs, "dBFS");
}

// JSON has no infinity: silence is null.
Json dbJson(double db)
{
    return std::isfinite(db) ? Json(db) : Json();
}

Json loudnessJson(const Loudness& l)
{
    // One null stands for the whole object when nothing was measured. Measured silence still gives
    // the object, with null only for the figures that are infinite.
    return l.measured ? Json{{"integratedLufs", dbJson(l.integratedLufs)},
                             {"rangeLu", l.rangeLu},
                             {"truePeakDbtp", dbJson(l.truePeakDbtp)}}
                      : Json();
}

Json pathJson(const juce::File& f)
{
    // A default File marks an output or key that was not asked for.
    return f == juce::File() ? Json() : Json(f.getFullPathName().toStdString());
}

Json levelsJson(const LevelFigures& l)
{
    return {{"peakDbfs", dbJson(l.peakDbfs)}, {"rmsDbfs", dbJson(l.rmsDbfs)}};
}

Json ditherJson(const RenderSummary& s)
{
    // Null means dither does not apply to floating-point output; "off" is kept for integer output
    // written without it.
    if (s.format.floatingPoint)
        return Json();
    // Any value besides tpdf and shaped reads as "off", so a new kind of dither needs its own case
    // here.
    return s.dither == DitherRequest::tpdf ? "tpdf" : s.dither == DitherRequest::shaped ? "shaped" : "off";
}

Json matchJson(const RenderSummary& s)
{
    if (!s.match)
        return Json();
    // The makeup is known even when the loudness could not be measured; only the distance from the
    // target is then null.
    return {{"makeupDb", s.match->makeupDb},
            {"offLu", s.match->measured ? Json(s.match->offLu) : Json()},
            {"ceilingDbtp", s.ceilingDbtp ? Json(*s.ceilingDbtp) : Json()},
            {"heldByCeiling", s.match->heldByCeiling},
            {"truePeakDbtp", dbJson(s.match->truePeakDbtp)}};
}

juce::String signedDb(double db, const char* unit)
{
    // Only values above zero get a sign here; zero stays bare and a minus is left to formatDb.
    return (db > 0.0 ? "+" : "") + formatDb(db, unit);
}

// The caller checks that s.match is set, as it is dereferenced at once.
juce::String describeMatch(const RenderSummary& s)
{
    const auto& m = *s.match;
    auto text = signedDb(m.makeupDb, "dB") + " by --match-loudness";
    if (!m.measured)
        return text;
    // heldByCeiling must come with a ceiling in the summary, which is dereferenced here. The sign
    // of offLu picks the word and the number loses it: -1.5 reads as 1.5 LU below.
    if (m.heldByCeiling)
        return text + ", held " + formatDb(std::abs(m.offLu), "LU", 2) +
               (m.offLu < 0.0 ? " below" : " above") + " the input's loudness by --ceiling " +
               formatDb(*s.ceilingDbtp, "dBTP");
    return text + ", " + formatDb(std::abs(m.offLu), "LU", 2) + " from the input's loudness" +
           (s.clippedSamples > 0 ? " before clipping" : "");
}
} // namespace

// A new figure has to be copied here and then written by hand in both printSummary and
// summaryJson.
RenderSummary summarise(const RenderSettings& s, const juce::File& input, const juce::File& output,
                        const RenderReport& r)
{
    RenderSummary summary;
    summary.input = input;
    summary.output = output;
    summary.sidechain = s.sidechain;
    summary.plot = s.plot;
    summary.savedState = s.stateOut;
    summary.frames = r.frames;
    summary.format = r.output;
    // 96000 frames at 48000 Hz give 2.0 s; a rate of zero gives 0 instead of a division by zero.
    summary.seconds = r.output.sampleRate > 0.0 ? (double)r.frames / r.output.sampleRate : 0.0;
    summary.latencySamples = r.latency;
    summary.metered = r.metered;
    summary.meanReductionDb = r.meanReductionDb;
    summary.maxReductionDb = r.maxReductionDb;
    summary.inputLevels = figuresOf(r.inputLevels);
    summary.outputLevels = figuresOf(r.outputLevels);
    summary.inputLoudness = r.inputLoudness;
    summary.outputLoudness = r.outputLoudness;
    summary.clippedSamples = r.clippedSamples;
    summary.dither = r.dither;
    summary.match = r.match;
    summary.ceilingDbtp = s.ceilingDbtp;
    summary.warnings = r.warnings;
    return summary;
}

// Warnings, the sidechain, the plot and the saved state are not printed here; of the two writers
// only summaryJson gives them.
void printSummary(const RenderSummary& s, std::ostream& out)
{
    const auto& f = s.format;
    out << "Rendered " << s.input.getFileName() << " -> " << s.output.getFullPathName() << " ("
        << juce::String(s.seconds, 2) << " s, " << f.numChannels << " ch, " << f.sampleRate << " Hz, "
        << describeFormat(f.fileFormat) << ")\n"
        << "Latency:        " << s.latencySamples << " samples (compensated)\n";
    if (!f.floatingPoint)
        out << "Dither:         " << describeDither(s.dither) << "\n";
    if (s.match)
        out << "Makeup:         " << describeMatch(s) << "\n";
    if (s.metered)
        out << "Gain reduction: mean " << juce::String(s.meanReductionDb, 2) << " dB, max "
            << juce::String(s.maxReductionDb, 2) << " dB\n";
    out << "Input:          " << describe(s.inputLevels) << "\n"
        << "Output:         " << describe(s.outputLevels) << "\n";
    // The input's measurement decides for both lines, so they appear or vanish as a pair.
    if (s.inputLoudness.measured)
        out << "Loudness in:    " << describeLoudness(s.inputLoudness) << "\n"
            << "Loudness out:   " << describeLoudness(s.outputLoudness) << "\n";
    out << "Clipped:        " << s.clippedSamples << (s.clippedSamples == 1 ? " sample\n" : " samples\n");
}

Json summaryJson(const RenderSummary& s)
{
    // Starting from an explicit array makes a render without warnings give [] and not null.
    Json warnings = Json::array();
    for (const auto& w : s.warnings)
        warnings.push_back(w.toStdString());
    // Scripts depend on these names. "input" and "output" occur at three places with different
    // meanings: paths under "files", levels at the top and loudness under "loudness".
    return {
        {"files",
         {{"input", pathJson(s.input)},
          {"output", pathJson(s.output)},
          {"sidechain", pathJson(s.sidechain)},
          {"plot", pathJson(s.plot)},
          {"savedState", pathJson(s.savedState)}}},
        {"seconds", s.seconds},
        {"frames", s.frames},
        {"sampleRate", s.format.sampleRate},
        {"channels", s.format.numChannels},
        {"format", describeFormat(s.format.fileFormat).toStdString()},
        {"bitsPerSample", s.format.bitsPerSample},
        {"floatingPoint", s.format.floatingPoint},
        {"latencySamples", s.latencySamples},
        {"gainReduction",
         s.metered ? Json{{"meanDb", s.meanReductionDb}, {"maxDb", s.maxReductionDb}} : Json()},
        {"input", levelsJson(s.inputLevels)},
        {"output", levelsJson(s.outputLevels)},
        {"loudness", {{"input", loudnessJson(s.inputLoudness)}, {"output", loudnessJson(s.outputLoudness)}}},
        {"clippedSamples", s.clippedSamples},
        {"dither", ditherJson(s)},
        {"matchLoudness", matchJson(s)},
        {"warnings", warnings}};
}
} // namespace mirl::host
