#include "NumberParameters.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace
{
// Far beyond any double's exponent, and short of any int's overflow in the
// framework's reader, which adds up an exponent's digits unchecked.
constexpr long longestExponent = 99999;

// The number that the text begins with, after spaces: optional sign, then
// "inf" (in any case) or digits with at most one decimal point, then an
// optional exponent. None when the text begins with anything else.
std::optional<double> readNumber (const juce::String& text)
{
    const auto s = text.trimStart().toStdString();
    const auto isDigit = [&s] (size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };

    size_t i = 0;
    const bool negative = ! s.empty() && s[0] == '-';

    if (! s.empty() && (s[0] == '-' || s[0] == '+'))
        ++i;

    if (juce::String (s.substr (i, 3)).equalsIgnoreCase ("inf"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();

    int digits = 0;

    for (; isDigit (i); ++i)
        ++digits;

    if (i < s.size() && s[i] == '.')
        for (++i; isDigit (i); ++i)
            ++digits;

    if (digits == 0)
        return std::nullopt;

    auto number = s.substr (0, i);

    if (i < s.size() && (s[i] == 'e' || s[i] == 'E'))
    {
        auto k = i + 1;
        const bool negativeExponent = k < s.size() && s[k] == '-';

        if (k < s.size() && (s[k] == '-' || s[k] == '+'))
            ++k;

        if (isDigit (k))
        {
            long exponent = 0;

            for (; isDigit (k); ++k)
                exponent = std::min (exponent * 10 + (s[k] - '0'), longestExponent);

            number += "e" + std::to_string (negativeExponent ? -exponent : exponent);
        }
    }

    // The framework's reader, as before: overflow gives infinity, underflow 0.
    const auto value = juce::String (number).getDoubleValue();

    if (std::isnan (value))
        return std::nullopt;

    return value;
}
} // namespace

// The text function is made before the parameter whose value it keeps, so it
// reaches the parameter through a slot that is filled once the parameter exists.
std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter (const juce::ParameterID& id, const juce::String& name,
                                                               juce::NormalisableRange<float> range, float defaultValue)
{
    auto self = std::make_shared<const juce::AudioParameterFloat*>();
    const auto lowest = (double) range.start;
    const auto highest = (double) range.end;

    auto valueForText = [self, lowest, highest] (const juce::String& text)
    {
        if (const auto number = readNumber (text))
            return (float) juce::jlimit (lowest, highest, *number);

        return (*self)->get();
    };

    auto parameter = std::make_unique<juce::AudioParameterFloat> (
        id, name, range, defaultValue,
        juce::AudioParameterFloatAttributes().withValueFromStringFunction (std::move (valueForText)));

    *self = parameter.get();
    return parameter;
}

std::unique_ptr<juce::AudioParameterInt> makeIntParameter (const juce::ParameterID& id, const juce::String& name,
                                                           int minValue, int maxValue, int defaultValue)
{
    auto self = std::make_shared<const juce::AudioParameterInt*>();

    auto valueForText = [self, minValue, maxValue] (const juce::String& text)
    {
        if (const auto number = readNumber (text))
            return (int) juce::jlimit ((double) minValue, (double) maxValue, *number);

        return (*self)->get();
    };

    auto parameter = std::make_unique<juce::AudioParameterInt> (
        id, name, minValue, maxValue, defaultValue,
        juce::AudioParameterIntAttributes().withValueFromStringFunction (std::move (valueForText)));

    *self = parameter.get();
    return parameter;
}
