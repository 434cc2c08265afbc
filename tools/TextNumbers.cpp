/*
 * Parses numbers typed as text. splitLeadingNumber does the scanning, and the stricter parsers
 * build on it by refusing leftovers, values out of range or anything but digits.
 */
#include "TextNumbers.h"

namespace mirl::host
{
namespace
{
int skipDigits(const juce::String& t, int i)
{
    while (juce::CharacterFunctions::isDigit(t[i]))
        ++i;
    return i;
}
} // namespace

bool splitLeadingNumber(const juce::String& text, double& number, juce::String& rest)
{
    const auto t = text.trim();
    int i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
    const int integerEnd = skipDigits(t, i);
    int end = integerEnd;
    if (t[end] == '.')
        end = skipDigits(t, end + 1);
    // One digit on either side of the point is enough: "5." and ".5" are numbers, "." and "-" are
    // not.
    const bool hasDigits = integerEnd > i || end > integerEnd + 1;
    if (!hasDigits)
        return false;
    if (t[end] == 'e' || t[end] == 'E')
    {
        const int sign = (t[end + 1] == '+' || t[end + 1] == '-') ? 1 : 0;
        const int exponentEnd = skipDigits(t, end + 1 + sign);
        // An "e" without digits after it belongs to the rest, so "2em" gives 2 and "em" while
        // "2e3" gives 2000.
        if (exponentEnd > end + 1 + sign)
            end = exponentEnd;
    }
    number = t.substring(0, end).getDoubleValue();
    rest = t.substring(end).trimStart();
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
    // The digits-only test keeps out "1.0" and "1e3", which parseNumberWithin accepts. A failure
    // leaves value untouched.
    if (text.isEmpty() || !text.containsOnly("0123456789") || !parseNumberWithin(text, lo, hi, number))
        return false;
    value = (int)number;
    return true;
}

bool parseTimeSignature(const juce::String& text, int maxPart, int& numerator, int& denominator)
{
    juce::StringArray parts;
    parts.addTokens(text, "/", {});
    return parts.size() == 2 && parseWholeNumber(parts[0], 1, maxPart, numerator) &&
           parseWholeNumber(parts[1], 1, maxPart, denominator);
}
} // namespace mirl::host
