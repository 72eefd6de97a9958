/*
 * Copies a parsed value tree into nlohmann's ordered tree, recursing through objects and arrays.
 * The overload with a name list filters the top-level object and uses the plain overload for
 * everything below it.
 */
#include "core/preset/convert.h"

namespace vantrel::core::preset {

using nlohmann::ordered_json;

ordered_json to_ordered(const JsonValue& value) {
    switch (value.type()) {
        case JsonValue::value_t::object: {
            ordered_json out = ordered_json::object();
            // The source has unique names: append without the ordered map's
            // linear search.
            auto& map = out.get_ref<ordered_json::object_t&>();
            for (auto it = value.begin(); it != value.end(); ++it) {
                // The parser's flag for a repeated name is stored as a member but is not data from
                // the text.
                if (it.key() == DUPLICATE_KEY_MARKER) continue;
                map.emplace_back(it.key(), to_ordered(it.value()));
            }
            return out;
        }
        case JsonValue::value_t::array: {
            ordered_json out = ordered_json::array();
            auto& arr = out.get_ref<ordered_json::array_t&>();
            arr.reserve(value.size());
            for (const auto& e : value) arr.push_back(to_ordered(e));
            return out;
        }
        case JsonValue::value_t::string:
            return ordered_json(value.get_ref<const std::string&>());
        case JsonValue::value_t::boolean:
            return ordered_json(value.get<bool>());
        case JsonValue::value_t::number_integer:
            return ordered_json(value.get<int64_t>());
        case JsonValue::value_t::number_unsigned:
            return ordered_json(value.get<uint64_t>());
        case JsonValue::value_t::number_float:
            return ordered_json(value.get<double>());
        // Null lands here, and so would any type without a case above.
        default:
            return ordered_json(nullptr);
    }
}

// Members come out in the order of `keep`, not of the source. Names the object lacks are skipped,
// and a name listed twice would be appended twice.
ordered_json to_ordered(const JsonValue& value, std::initializer_list<std::string_view> keep) {
    // A value that is not an object is converted whole.
    if (!value.is_object()) return to_ordered(value);
    ordered_json out = ordered_json::object();
    auto& map = out.get_ref<ordered_json::object_t&>();
    for (auto name : keep) {
        auto it = value.find(std::string(name));
        if (it != value.end()) map.emplace_back(std::string(name), to_ordered(*it));
    }
    return out;
}

}  // namespace vantrel::core::preset
