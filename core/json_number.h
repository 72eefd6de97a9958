#pragma once
// Numbers read from the show's and the settings' JSON files.

#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace vantrel::core {

// A JSON number as a 32-bit float, rounded as a float parse would: magnitudes
// beyond float's range become infinite. Nothing when the value is no number.
std::optional<float> json_f32(const nlohmann::ordered_json& value);

// A JSON number that is a finite 32-bit float after rounding; nothing for a
// number beyond float's range (one that would round to infinity) or no number.
std::optional<float> json_finite_f32(const nlohmann::ordered_json& value);

}  // namespace vantrel::core
