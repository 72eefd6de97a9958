#pragma once
// How the readers of the show's and the settings' files name a JSON value they
// did not expect, as in "invalid type: {}, expected a boolean": null,
// boolean `true`, integer `3`, floating point `1.5`, string "text", sequence,
// map. One wording for every reader.

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace vantrel::core {

std::string describe_json_value(const nlohmann::json& value);
std::string describe_json_value(const nlohmann::ordered_json& value);

}  // namespace vantrel::core
