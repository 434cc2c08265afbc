#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace mirl::host
{
// One value a choice parameter offers a person: the plug-in's name for the step, its position among
// the steps and, where the names speak in oversampling factors, the factor ("2x").
struct Choice
{
    int index = 0;
    juce::String name, factor;
};

// What a person may know and type of a hosted parameter, all asked of the plug-in itself: its texts
// at the ends of the range, at the default and at mid travel, and the steps it names.
struct ParameterFacts
{
    juce::String id, name;
    bool isChoice = false;
    // Real choices only: steps the plug-in marks "(reserved)" are never offered.
    std::vector<Choice> choices;
    // A bare whole number picks a choice by its index only where no choice name holds a digit, so
    // that it cannot be read as a name ("2" for "2x", "4" for "1/4").
    bool takesIndex = false;
    juce::String minimum, maximum, defaultText, example;
    float defaultNormalised = 0.0f;
    // The unit of the plug-in's texts and the units that may follow a typed number.
    juce::String unit, quantity;
    juce::StringArray unitForms, namedValues;
    bool automatable = true;

    // "-60.0 dB .. 0.0 dB" or "CLEAN, BUS, FET, OPTO, VARI-MU".
    [[nodiscard]] juce::String rangeOrChoices() const;
    // Every form a value may take, for a person: "s, ms, us, µs", "a name (any case) or 0..4".
    [[nodiscard]] juce::String acceptedForms() const;
};

[[nodiscard]] ParameterFacts factsOf(juce::AudioProcessorParameter& p, const juce::String& id);

// Reads a value typed for a parameter into the parameter's normalised value, by one rule for every
// parameter: a choice takes its names in any case, its factors and, where it cannot be mistaken, its
// index; a continuous value takes the plug-in's own texts and a number with a unit of its quantity,
// within the range. Anything else is refused with the choices or the range and an example.
bool normalisedForText(juce::AudioProcessorParameter& p, const ParameterFacts& facts,
                       const juce::String& text, float& normalised, juce::String& error);
} // namespace mirl::host
