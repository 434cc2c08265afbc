#pragma once

// The factory presets' source texts, in listing order, as the build reads them from presets/*.preset.
namespace mirl::presets
{
extern const char* const factoryTexts[];
extern const int factoryTextCount;
} // namespace mirl::presets
