#pragma once

#include "Settings.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mirl::params
{
enum class Kind
{
    continuous,
    onOff,
    stepped
};

// How a continuous value travels its control: evenly with a skew, or by equal ratios from end to end.
enum class Travel
{
    skewed,
    logarithmic
};

// How a value reads as text. Numbers carry the row's unit after them; the named forms read the step's name.
enum class Format
{
    oneDecimal,
    signedOneDecimal,
    whole,
    time,
    modeName,
    qualityName,
    duckRateName,
    duckShapeName,
    onOff
};

// Where a continuous value reads "Off" instead of its number; typing "off" gives that end of the range.
enum class OffEnd
{
    none,
    atOrBelow,
    below,
    atOrAbove
};

// How the value a parameter holds becomes its settings field.
enum class Reading
{
    plain,
    percent,
    onOff,
    index,
    mode,
    // On only while a sidechain is there to listen to.
    onOffWithSidechain,
    // The engine runs what the processor has latched, never the live parameter.
    latchedLookahead,
    latchedFactor
};

// The settings field a parameter feeds, of whichever type the field is.
struct Field
{
    float Settings::*real = nullptr;
    std::int32_t Settings::*whole = nullptr;
    bool Settings::*flag = nullptr;

    // No field: a parameter the engine does not read.
    constexpr Field() noexcept = default;
    constexpr Field(float Settings::*f) noexcept : real(f) {}
    constexpr Field(std::int32_t Settings::*f) noexcept : whole(f) {}
    constexpr Field(bool Settings::*f) noexcept : flag(f) {}
};

// One parameter: what the host sees of it, how it reads, which settings field it feeds and the panel
// slot that shows its value (-1 for none).
struct Parameter
{
    const char* id;
    const char* name;
    Kind kind;
    float minimum, maximum, interval, skew;
    Travel travel;
    float defaultValue;
    const char* unit;
    Format format;
    OffEnd offEnd;
    float offAt;
    bool automatable;
    Field field;
    Reading reading;
    int panelSlot;
};

namespace row
{
constexpr Parameter skewed(const char* id, const char* name, float minimum, float maximum, float interval,
                           float skew, float defaultValue, const char* unit, Format format, Field field,
                           Reading reading, int panelSlot, OffEnd offEnd = OffEnd::none, float offAt = 0.0f,
                           bool automatable = true)
{
    return {id,           name, Kind::continuous, minimum, maximum, interval,    skew,  Travel::skewed,
            defaultValue, unit, format,           offEnd,  offAt,   automatable, field, reading,
            panelSlot};
}

constexpr Parameter linear(const char* id, const char* name, float minimum, float maximum, float defaultValue,
                           const char* unit, Format format, Field field, Reading reading, int panelSlot,
                           OffEnd offEnd = OffEnd::none, float offAt = 0.0f, bool automatable = true)
{
    return skewed(id, name, minimum, maximum, 0.1f, 1.0f, defaultValue, unit, format, field, reading,
                  panelSlot, offEnd, offAt, automatable);
}

constexpr Parameter time(const char* id, const char* name, float minimum, float maximum, float defaultValue,
                         Field field, int panelSlot)
{
    return {id,           name, Kind::continuous, minimum,      maximum, 0.0f, 1.0f,  Travel::logarithmic,
            defaultValue, "ms", Format::time,     OffEnd::none, 0.0f,    true, field, Reading::plain,
            panelSlot};
}

constexpr Parameter onOff(const char* id, const char* name, Field field, Reading reading = Reading::onOff)
{
    return {id,   name, Kind::onOff,   0.0f,         1.0f, 1.0f, 1.0f,  Travel::skewed,
            0.0f, "",   Format::onOff, OffEnd::none, 0.0f, true, field, reading,
            -1};
}

constexpr Parameter stepped(const char* id, const char* name, int maxIndex, int defaultIndex, Format format,
                            Field field, Reading reading, bool automatable = true)
{
    return {id,
            name,
            Kind::stepped,
            0.0f,
            (float)maxIndex,
            1.0f,
            1.0f,
            Travel::skewed,
            (float)defaultIndex,
            "",
            format,
            OffEnd::none,
            0.0f,
            automatable,
            field,
            reading,
            -1};
}
} // namespace row

// Every parameter, in the host's order. The IDs are the permanent keys of automation and saved states.
inline constexpr Parameter table[] = {
    row::stepped("mode", "Mode", 7, 1, Format::modeName, &Settings::mode, Reading::mode),
    row::linear("threshold", "Threshold", -60.0f, 0.0f, -18.0f, " dB", Format::oneDecimal,
                &Settings::thresholdDb, Reading::plain, 0),
    // Skews put 8:1, 120 Hz and 50 ms at mid travel.
    row::skewed("ratio", "Ratio", 1.0f, 100.0f, 0.01f, 0.261643f, 4.0f, ":1", Format::oneDecimal,
                &Settings::ratio, Reading::plain, 1),
    row::time("attack", "Attack", 0.02f, 250.0f, 10.0f, &Settings::attackMs, 2),
    row::time("release", "Release", 5.0f, 2500.0f, 120.0f, &Settings::releaseMs, 3),
    row::linear("knee", "Knee", 0.0f, 24.0f, 6.0f, " dB", Format::oneDecimal, &Settings::kneeDb,
                Reading::plain, 4),
    row::linear("makeup", "Makeup", -12.0f, 24.0f, 0.0f, " dB", Format::signedOneDecimal, &Settings::makeupDb,
                Reading::plain, 5),
    row::linear("mix", "Mix", 0.0f, 100.0f, 100.0f, "%", Format::whole, &Settings::mix, Reading::percent, 6),
    row::linear("colour", "Colour", 0.0f, 100.0f, 50.0f, "%", Format::whole, &Settings::colour,
                Reading::percent, 8),
    row::skewed("schpf", "Sidechain HPF", 20.0f, 500.0f, 0.1f, 0.4418846f, 20.0f, " Hz", Format::whole,
                &Settings::scHpfHz, Reading::plain, 7, OffEnd::atOrBelow, limits::scHpfOffHz),
    row::skewed("hold", "Hold", 0.0f, limits::maxHoldMs, 0.1f, 0.30103f, 0.0f, "ms", Format::time,
                &Settings::holdMs, Reading::plain, 10, OffEnd::below, 0.05f),
    row::linear("range", "Range", 0.0f, 60.0f, 60.0f, " dB", Format::oneDecimal, &Settings::rangeDb,
                Reading::plain, 11, OffEnd::atOrAbove, limits::rangeUnlimitedDb),
    // A lookahead changes the latency the host compensates, which automation must not move.
    row::linear("lookahead", "Lookahead", 0.0f, limits::maxLookaheadMs, 0.0f, " ms", Format::oneDecimal,
                &Settings::lookaheadMs, Reading::latchedLookahead, 9, OffEnd::below, 0.05f, false),
    row::onOff("auto", "Auto Makeup", &Settings::autoMakeup),
    row::onOff("autorelease", "Auto Release", &Settings::autoRelease),
    row::onOff("rms", "RMS Detector", &Settings::rmsDetector),
    row::onOff("extkey", "External Sidechain", &Settings::externalKey, Reading::onOffWithSidechain),
    row::stepped("oversampling", "Quality", 3, 1, Format::qualityName, &Settings::oversamplingFactor,
                 Reading::latchedFactor, false),
    row::onOff("bypass", "Bypass", &Settings::bypass),
    row::onOff("duck", "Duck", &Settings::duck),
    row::stepped("duckrate", "Duck Rate", 7, 1, Format::duckRateName, &Settings::duckRate, Reading::index),
    row::linear("duckdepth", "Duck Depth", 0.0f, 100.0f, 100.0f, "%", Format::whole, &Settings::duckDepth,
                Reading::percent, 12),
    row::linear("ducklength", "Duck Length", 20.0f, 100.0f, 50.0f, "%", Format::whole, &Settings::duckLength,
                Reading::percent, 13),
    row::stepped("duckshape", "Duck Shape", 7, 0, Format::duckShapeName, &Settings::duckShape,
                 Reading::index),
};

inline constexpr int count = static_cast<int>(std::size(table));

// The row of a parameter ID; an ID that names no parameter does not compile where a constant is needed.
[[nodiscard]] constexpr int indexOf(std::string_view id)
{
    for (int i = 0; i < count; ++i)
        if (id == table[i].id)
            return i;
    throw "no parameter has this ID";
}

// The panel slot that shows a parameter's value.
[[nodiscard]] constexpr int slotOf(std::string_view id)
{
    return table[indexOf(id)].panelSlot;
}

// The parameter shown in each of the panel's value slots, in slot order.
template <std::size_t Slots> [[nodiscard]] constexpr std::array<const char*, Slots> slotParameterIds()
{
    std::array<const char*, Slots> ids{};
    for (const auto& p : table)
        if (p.panelSlot >= 0)
            ids.at(static_cast<std::size_t>(p.panelSlot)) = p.id;
    return ids;
}
} // namespace mirl::params
