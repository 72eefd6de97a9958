#pragma once
// Numbers read from the show's and the settings' JSON files.

#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace vantrel::core {

// A JSON number as a 32-bit float, rounded as a float parse would: magnitudes
// beyond float's range become infinite. Nothing when the value is no number.
std::optional<float> json_f32(const nlohmann::ordered_json& value);

}  // namespace vantrel::core
