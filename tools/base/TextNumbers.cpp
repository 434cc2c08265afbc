/*
 * Reads numbers from text a user typed. splitLeadingNumber finds the end of the number, and the
 * other parsers narrow what it accepts: nothing after it, then a range, then digits only.
 */
#include "TextNumbers.h"

#include "NumberText.h"

namespace mirl::host
{
namespace
{
// Walked by pointer, as indexing a String by position counts from its start each time: a long number would
// take time growing with the square of its length.
using Cursor = juce::String::CharPointerType;

int skipDigits(Cursor& c)
{
    int digits = 0;
    for (; c.isDigit(); ++c)
        ++digits;
    return digits;
}

void skipSign(Cursor& c)
{
    if (*c == '+' || *c == '-')
        ++c;
}
} // namespace

bool splitLeadingNumber(const juce::String& text, double& number, juce::String& rest)
{
    const auto t = text.trim();
    const auto start = t.getCharPointer();
    auto end = start;
    skipSign(end);
    int digits = skipDigits(end);
    if (*end == '.')
        digits += skipDigits(++end);
    // "5." and ".5" pass, but a sign or point alone has no digits and is refused.
    if (digits == 0)
        return false;
    if (*end == 'e' || *end == 'E')
    {
        // Tried on a copy, so an "e" without digits after it stays in the rest: "3e2" is taken
        // whole, while "3em" gives 3 and "em".
        auto exponent = end + 1;
        skipSign(exponent);
        if (skipDigits(exponent) > 0)
            end = exponent;
    }
    number = numberFromText(juce::String(start, end));
    rest = juce::String(end).trimStart();
    return std::isfinite(number);
}

bool parseNumber(const juce::String& text, double& number)
{
    juce::String rest;
    return splitLeadingNumber(text, number, rest) && rest.isEmpty();
}

bool parseNumberWithin(const juce::String& text, double lo, double hi, double& value)
{
    return parseNumber(text, value) && value >= lo && value <= hi;
}

bool parseWholeNumber(const juce::String& text, int lo, int hi, int& value)
{
    double number = 0.0;
    // The range is checked before the cast, so the value fits an int.
    if (text.isEmpty() || !text.containsOnly("0123456789") || !parseNumberWithin(text, lo, hi, number))
        return false;
    value = (int)number;
    return true;
}

bool parseTimeSignature(const juce::String& text, int maxPart, int& numerator, int& denominator)
{
    juce::StringArray parts;
    parts.addTokens(text, "/", {});
    // The numerator may already be set when the denominator fails, so use neither after false.
    return parts.size() == 2 && parseWholeNumber(parts[0], 1, maxPart, numerator) &&
           parseWholeNumber(parts[1], 1, maxPart, denominator);
}
} // namespace mirl::host
