#pragma once
// Hands parts of the template's value tree to readers that take the ordered
// tree type. Objects keep only the named members, so a hostile record with
// millions of unknown members costs nothing.

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <string_view>

#include "core/preset/json_tree.h"

namespace vantrel::core::preset {

nlohmann::ordered_json to_ordered(const JsonValue& value);
// As above; a top-level object keeps only `keep`.
nlohmann::ordered_json to_ordered(const JsonValue& value,
                                  std::initializer_list<std::string_view> keep);

}  // namespace vantrel::core::preset
