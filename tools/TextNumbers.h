#pragma once

#include <juce_core/juce_core.h>

namespace mirl::host
{
// A number as a user types it: optional sign, digits with an optional decimal point, an optional
// exponent. `rest` receives what follows the number, without leading spaces.
bool splitLeadingNumber(const juce::String& text, double& number, juce::String& rest);

// True when the whole text is one number and nothing else.
bool parseNumber(const juce::String& text, double& number);
} // namespace mirl::host
