#pragma once

#include <juce_core/juce_core.h>

namespace mirl::host
{
// A number as a user types it: optional sign, digits with an optional decimal point, an optional
// exponent. `rest` receives what follows the number, without leading spaces.
bool splitLeadingNumber(const juce::String& text, double& number, juce::String& rest);

// True when the whole text is one number and nothing else.
bool parseNumber(const juce::String& text, double& number);

// A number from lo to hi, and nothing else.
bool parseNumberWithin(const juce::String& text, double lo, double hi, double& value);

// A whole number from lo to hi written in digits only.
bool parseWholeNumber(const juce::String& text, int lo, int hi, int& value);

// "N/D" with both parts whole numbers from 1 to `maxPart`.
bool parseTimeSignature(const juce::String& text, int maxPart, int& numerator, int& denominator);
} // namespace mirl::host
