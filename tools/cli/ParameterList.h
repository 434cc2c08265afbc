#pragma once

#include "hosting/ParameterText.h"

#include <ostream>

namespace mirl::host
{
// The facts of every parameter of the hosted plug-in, in the host's parameter order.
[[nodiscard]] std::vector<ParameterFacts> parameterFacts(juce::AudioPluginInstance& plugin);

// One line per parameter: number, ID, name, range or choices, default and the forms --set takes.
void printParameterTable(const std::vector<ParameterFacts>& facts, std::ostream& out);
} // namespace mirl::host
