#pragma once

#include <nlohmann/json.hpp>

namespace mirl::host
{
// JSON documents for scripts, with their keys in the order written.
using Json = nlohmann::ordered_json;
} // namespace mirl::host
