#pragma once
// The strict JSON reader of template files: one value, no comments, no
// trailing commas, only space, tab, line feed and carriage return after it,
// no byte-order mark, at most 127 levels of nested arrays and objects.
// A name repeated in one object keeps the later value; the object is then
// also marked (DUPLICATE_KEY_MARKER) for the few records that refuse repeats.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

#include "base/error.h"

namespace vantrel::core::preset {

using JsonValue = nlohmann::json;

inline constexpr size_t MAX_JSON_DEPTH = 127;

// Never valid UTF-8, so no member read from a file can have this name.
inline constexpr std::string_view DUPLICATE_KEY_MARKER = "\xff";

bool has_duplicate_keys(const JsonValue& object);
// Members of an object other than the duplicate marker.
size_t member_count(const JsonValue& object);

// The reader's own error text (with line and column) on failure.
base::Result<JsonValue> parse_strict_json(std::string_view text);

}  // namespace vantrel::core::preset
