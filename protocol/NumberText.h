#pragma once

// A number read from text the way JUCE reads one, safe for any text a project, a preset or a user gives.

#include <juce_core/juce_core.h>

namespace mirl
{
// The text with every exponent of more digits than any double needs shortened to nine nines, which means the
// same infinity or zero: JUCE counts an exponent's digits in an int, which a longer one overflows.
inline juce::String withBoundedExponents(const juce::String& text)
{
    constexpr int maxExponentDigits = 9;
    juce::String bounded;
    auto copiedUpTo = text.getCharPointer();
    for (auto c = text.getCharPointer(); !c.isEmpty();)
    {
        const bool exponent = *c == 'e' || *c == 'E';
        ++c;
        if (!exponent)
            continue;
        if (*c == '+' || *c == '-')
            ++c;
        while (*c == '0')
            ++c;
        const auto digits = c;
        int count = 0;
        for (; c.isDigit(); ++c)
            ++count;
        if (count > maxExponentDigits)
        {
            bounded.appendCharPointer(copiedUpTo, digits);
            bounded << juce::String::repeatedString("9", maxExponentDigits);
            copiedUpTo = c;
        }
    }
    if (copiedUpTo == text.getCharPointer())
        return text;
    bounded.appendCharPointer(copiedUpTo);
    return bounded;
}

// The number at the start of the text, as juce::String::getDoubleValue reads it.
inline double numberFromText(const juce::String& text)
{
    return withBoundedExponents(text).getDoubleValue();
}
} // namespace mirl
