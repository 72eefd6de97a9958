/*
 * Turns a JSON value into the phrase that readers put in their type errors. Both public overloads
 * go through one template, so sorted and insertion-ordered documents get the same words.
 */
#include "core/json_describe.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "base/debug_format.h"
#include "base/json_write.h"

namespace vantrel::core {
namespace {

template <class Json>
std::string describe(const Json& v) {
    using T = typename Json::value_t;
    switch (v.type()) {
        case T::null:
            return "null";
        case T::boolean:
            // The `template` keyword is needed because v has a dependent type.
            return fmt::format("boolean `{}`", v.template get<bool>());
        case T::number_integer:
            return fmt::format("integer `{}`", v.template get<int64_t>());
        // The parser stores non-negative integers as unsigned. Read as int64_t,
        // 18446744073709551615 would come out as -1.
        case T::number_unsigned:
            return fmt::format("integer `{}`", v.template get<uint64_t>());
        case T::number_float:
            // As the file would carry it: a whole number keeps its ".0".
            return fmt::format("floating point `{}`",
                               base::format_f64_shortest(v.template get<double>()));
        case T::string:
            // Taken by reference to spare a copy; debug_str adds the quotes and escapes.
            return "string " + base::debug_str(v.template get_ref<const std::string&>());
        case T::array:
            return "sequence";
        case T::object:
            return "map";
        // Binary and discarded values end here.
        default:
            return "value";
    }
}

}  // namespace

std::string describe_json_value(const nlohmann::json& value) {
    return describe(value);
}

std::string describe_json_value(const nlohmann::ordered_json& value) {
    return describe(value);
}

}  // namespace vantrel::core
