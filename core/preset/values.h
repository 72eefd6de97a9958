#pragma once
// The lenient value readers shared by every template record, and the record
// shape rule: a record is an object (members by name) or an array (members by
// position, trailing ones missing); an array longer than the record, or any
// other JSON type, fails the record's reader.

#include <array>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_describe.h"
#include "core/preset/json_tree.h"

namespace vantrel::core::preset {

inline constexpr std::string_view LOG_TARGET = "vantrel_core::preset";

// A reader's failure text, shown as a cause or in a warning.
using ReadResult = std::expected<void, std::string>;
template <class T>
using Read = std::expected<T, std::string>;

std::optional<int64_t> i64_from_json_value(const JsonValue& value);
bool bool_from_json_value(const JsonValue& value, bool fallback);
std::optional<float> f32_from_json_value(const JsonValue& value);
// A double as a 32-bit float; magnitudes beyond its range become infinite.
float narrow_f32(double value);
// The smallest signed 64-bit value when `version` is not an integer.
int64_t deserialize_preset_file_version(const JsonValue& value);

float deserialize_preset_f32_with_fallback(const JsonValue& value, float fallback);
inline float deserialize_preset_f32(const JsonValue& value) {
    return deserialize_preset_f32_with_fallback(value, 0.0f);
}
// Element i of an array, or fallback i when missing or unreadable; a value
// that is not an array gives the fallback. Defined for N = 2 and N = 4.
template <size_t N>
std::array<float, N> f32_array_from_json_value(const JsonValue& value,
                                               std::array<float, N> fallback);

// The position of `value`'s word in `words`: the exact string, or an object
// whose one member is named by the word and holds null.
std::optional<size_t> enum_word_index(const JsonValue& value,
                                      std::span<const std::string_view> words);
std::string enum_word_error(const JsonValue& value, std::span<const std::string_view> words);

// Unsigned integer exactly as written (no strings, no fractions).
std::optional<uint64_t> json_u64(const JsonValue& value);

// Members of a record by declaration order; null pointers for missing ones.
struct RecordFields {
    std::vector<const JsonValue*> fields;
    bool from_object = false;
    bool duplicate_keys = false;
    const JsonValue* operator[](size_t i) const { return fields[i]; }
};
Read<RecordFields> record_fields(const JsonValue& value, std::string_view record,
                                 std::span<const std::string_view> names);
std::string missing_field(std::string_view name);

}  // namespace vantrel::core::preset
