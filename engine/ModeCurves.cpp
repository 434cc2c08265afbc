/*
 * Turns the user's threshold, ratio, knee and attack settings into the values each compressor mode
 * applies, and creates the modes' envelope models. One constant table holds a row per mode, with
 * plain function pointers for its curve, its attack law and its model factory. The public
 * functions find the row and call through it, so no switch over the modes is needed. Bus and Fet
 * interpolate threshold offset and knee factor from small ratio tables, while Opto and VariMu
 * scale the knee by a fixed factor. The table is never written, so lookups share no changing
 * state.
 */
#include "ModeCurves.h"

#include "CleanModel.h"
#include "FetModel.h"
#include "LoopModel.h"
#include "OptoModel.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace mirl::modes
{
namespace
{

// Knee factors are relative to the default 6 dB knee.
constexpr double referenceKneeDb = 6.0;
// Caps the knee after scaling: with the factor 24 below, a 9 dB setting already reaches it, 9 / 6
// * 24 = 36.
constexpr double maxKneeDb = 36.0;
constexpr double optoKneeFactor = 10.0;
constexpr double variMuKneeFactor = 24.0;

// The ratios must rise strictly from node to node: the search takes the first node at or above the
// ratio, and two equal neighbours would make the divisor log(1) = 0.
template <std::size_t N> struct RatioTable
{
    double ratios[N];
    double offsetsDb[N];
    double kneeFactors[N];
};

// Gentle bus ratios work below the set threshold with a wide knee; hard FET ratios work above it with a
// narrow one.
constexpr RatioTable<3> busTable{{2.0, 4.0, 10.0}, {-4.0, -2.0, 0.0}, {12.0, 6.0, 2.5}};
constexpr RatioTable<4> fetTable{{4.0, 8.0, 12.0, 20.0}, {0.0, 4.0, 5.0, 6.0}, {2.5, 2.0, 1.4, 0.8}};

struct Shaping
{
    double offsetDb;
    double kneeFactor;
};

// Linear in the logarithm of the ratio between nodes, constant outside them.
template <std::size_t N> Shaping interpolate(const RatioTable<N>& table, double ratio) noexcept
{
    // Negated so that a NaN ratio also takes the first node; it also keeps zero and negative
    // ratios away from the logarithm.
    if (!(ratio > table.ratios[0]))
        return {table.offsetsDb[0], table.kneeFactors[0]};

    for (std::size_t i = 0; i + 1 < N; ++i)
    {
        if (ratio <= table.ratios[i + 1])
        {
            // For Bus at ratio 3, t = log(1.5) / log(2) = 0.585, which gives an offset of -2.83 dB
            // and a knee factor of 8.49.
            const double t =
                std::log(ratio / table.ratios[i]) / std::log(table.ratios[i + 1] / table.ratios[i]);
            return {table.offsetsDb[i] + (table.offsetsDb[i + 1] - table.offsetsDb[i]) * t,
                    table.kneeFactors[i] + (table.kneeFactors[i + 1] - table.kneeFactors[i]) * t};
        }
    }
    // Reached by ratios above the last node, an infinite one included.
    return {table.offsetsDb[N - 1], table.kneeFactors[N - 1]};
}

double scaledKneeDb(double kneeDb, double factor) noexcept
{
    // At the 6 dB reference the factor itself is the knee in dB, and a knee of 0 stays hard in
    // every mode.
    return std::min(maxKneeDb, kneeDb / referenceKneeDb * factor);
}

template <std::size_t N>
Curve shapedByRatio(const RatioTable<N>& table, double thresholdDb, double ratio, double kneeDb) noexcept
{
    const Shaping shaping = interpolate(table, ratio);
    // Bus at -20 dB, ratio 4 and a 6 dB knee yields -22 dB, 4 and 6 dB.
    return {thresholdDb + shaping.offsetDb, ratio, scaledKneeDb(kneeDb, shaping.kneeFactor)};
}

// Opto: 10 ms at the default 10 ms setting, scaled with the square root of the setting.
constexpr double optoReferenceAttackMs = 10.0;
constexpr double optoReferenceAttackSeconds = 0.01;
// Fet: 0.02 ms at the shortest setting, growing with the 0.6th power of the setting.
constexpr double fetShortestAttackMs = 0.02;
// The same time as the constant above in seconds, so the two must change together.
constexpr double fetShortestAttackSeconds = 0.00002;
constexpr double fetAttackExponent = 0.6;

Curve unchanged(double thresholdDb, double ratio, double kneeDb) noexcept
{
    return {thresholdDb, ratio, kneeDb};
}
Curve busCurve(double thresholdDb, double ratio, double kneeDb) noexcept
{
    return shapedByRatio(busTable, thresholdDb, ratio, kneeDb);
}
Curve fetCurve(double thresholdDb, double ratio, double kneeDb) noexcept
{
    return shapedByRatio(fetTable, thresholdDb, ratio, kneeDb);
}
Curve optoCurve(double thresholdDb, double ratio, double kneeDb) noexcept
{
    return {thresholdDb, ratio, scaledKneeDb(kneeDb, optoKneeFactor)};
}
Curve variMuCurve(double thresholdDb, double ratio, double kneeDb) noexcept
{
    return {thresholdDb, ratio, scaledKneeDb(kneeDb, variMuKneeFactor)};
}

double attackAsSet(double attackMs) noexcept
{
    return 0.001 * attackMs;
}
double optoAttack(double attackMs) noexcept
{
    // A setting of 40 ms gives 0.01 * sqrt(4) = 0.02 s.
    return optoReferenceAttackSeconds * std::sqrt(attackMs / optoReferenceAttackMs);
}
double fetAttack(double attackMs) noexcept
{
    // A setting of 2 ms gives 0.00002 * 100^0.6, about 0.00032 s.
    return fetShortestAttackSeconds * std::pow(attackMs / fetShortestAttackMs, fetAttackExponent);
}

// Constructor arguments are template arguments, so each instance is a function without parameters
// that fits the row's pointer, and one model class can serve two modes.
template <typename Model, auto... variant> std::unique_ptr<EnvelopeModel> make()
{
    return std::make_unique<Model>(variant...);
}

// In mode order: a row's place is its mode's value.
const ModeRow rows[modeCount] = {
    {Mode::Clean,
     "CLEAN",
     unchanged,
     attackAsSet,
     make<CleanModel>,
     {ColourLaw::none, 0.0, 0.0, 0.0, 0.0},
     true,
     false,
     false,
     false},
    {Mode::Bus,
     "BUS",
     busCurve,
     attackAsSet,
     make<LoopModel, Mode::Bus>,
     {ColourLaw::steady, 0.0, 0.0, 0.0, 0.0},
     false,
     true,
     false,
     true},
    {Mode::Fet,
     "FET",
     fetCurve,
     fetAttack,
     make<FetModel>,
     {ColourLaw::followsReduction, 0.39, 0.068, 0.025, 4.0},
     false,
     false,
     false,
     false},
    {Mode::Opto,
     "OPTO",
     optoCurve,
     optoAttack,
     make<OptoModel>,
     {ColourLaw::optical, 0.0, 0.0, 0.0, 0.0},
     false,
     true,
     true,
     false},
    {Mode::VariMu,
     "VARI-MU",
     variMuCurve,
     attackAsSet,
     make<LoopModel, Mode::VariMu>,
     {ColourLaw::followsReduction, 0.2, 0.1, 0.02, 6.0},
     false,
     true,
     true,
     false},
};

} // namespace

const ModeRow& row(Mode mode) noexcept
{
    // The round trip through modeFromIndex keeps a value cast from outside 0..4 from indexing past
    // the table.
    return rows[static_cast<int>(modeFromIndex(static_cast<int>(mode)))];
}

std::array<std::unique_ptr<EnvelopeModel>, modeCount> makeModels()
{
    std::array<std::unique_ptr<EnvelopeModel>, modeCount> models;
    // Each call allocates new models, owned by the caller.
    for (int index = 0; index < modeCount; ++index)
        models[static_cast<std::size_t>(index)] = rows[index].makeModel();
    return models;
}

const char* modeName(Mode mode) noexcept
{
    return row(mode).name;
}

double effectiveAttackSeconds(Mode mode, double attackMs) noexcept
{
    return row(mode).attackSeconds(attackMs);
}

Curve effectiveCurve(Mode mode, double thresholdDb, double ratio, double kneeDb) noexcept
{
    // LoopModel passes this result on to LoopCurve::fromCurve, which narrows the knee again for
    // its loop gain.
    return row(mode).curve(thresholdDb, ratio, kneeDb);
}

} // namespace mirl::modes
