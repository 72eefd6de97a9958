/*
 * Turns loosely typed JSON values into the numbers, flags, words and member lists that template
 * records are built from. The scalar readers accept a native JSON value or its text form and
 * report anything else as absent, or replace it with the caller's fallback, so one odd value need
 * not fail a whole template. Text is checked against a strict grammar before it is converted, and
 * doubles pass through one narrowing step on their way to float. Record shapes are stricter: a
 * wrong type or an array that is too long comes back as an error text.
 */
#include "core/preset/values.h"
#include "base/text_checks.h"
#include "core/json_describe.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <locale.h>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace vantrel::core::preset {

namespace {

// Unlike `std::isdigit`, this does not depend on the locale and accepts negative `char` values.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The whole text must be one optional sign and digits. "+3" gives 3, while "", "-", " 3" and "3.0"
// give nothing.
std::optional<int64_t> parse_i64_text(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    // Accumulate as a negative number so the smallest value fits.
    int64_t acc = 0;
    for (char c : s) {
        if (!is_digit(c)) return std::nullopt;
        int d = c - '0';
        // Tests for overflow before the step is taken. With the accumulator at
        // -922337203685477580, a digit 8 passes and gives exactly the smallest value; for a digit
        // 9 the bound is -922337203685477579, so the text is refused.
        if (acc < (std::numeric_limits<int64_t>::min() + d) / 10) return std::nullopt;
        acc = acc * 10 - d;
    }
    if (negative) return acc;
    // Without a minus sign this is 9223372036854775808, one more than the largest value, and
    // negating it would overflow.
    if (acc == std::numeric_limits<int64_t>::min()) return std::nullopt;
    return -acc;
}

// Optional sign, digits with an optional point (at least one digit), optional
// exponent; or inf, infinity, nan in any case.
bool is_float_text(std::string_view s) {
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
    if (base::text::ascii_iequals(s, "inf") || base::text::ascii_iequals(s, "infinity") ||
        base::text::ascii_iequals(s, "nan")) {
        return true;
    }
    size_t i = 0, digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    }
    // "5." and ".5" have a digit and pass; "." and "e5" have none and fail.
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    // Leftover characters refuse the text. This rules out forms `strtod` would take, such as
    // "0x10", and trailing spaces, which it would silently ignore.
    return i == s.size();
}

// Expects text that `is_float_text` has accepted, so no end pointer is needed to see where the
// conversion stopped. The locale object is created once and kept for the life of the process.
double parse_float_text(const std::string& s) {
    // The process locale may use a decimal comma; template numbers never do.
    static locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(s.c_str(), nullptr, c_locale);
}

}  // namespace

// Casting a finite double outside the float range is undefined in C++, so those values are settled
// by hand. NaN and infinities skip the branch and convert directly.
float narrow_f32(double d) {
    constexpr double fmax = std::numeric_limits<float>::max();
    if (std::isfinite(d) && std::fabs(d) > fmax) {
        // Values that round to the largest float stay finite.
        const double half_ulp = std::ldexp(1.0, 127 - 24);
        float inf = std::numeric_limits<float>::infinity();
        // The largest float is 2^128 - 2^104, and half the step at that size is 2^103. A magnitude
        // below their sum rounds back to the largest float; the exact halfway value goes to
        // infinity, as in round-to-even.
        if (std::fabs(d) >= fmax + half_ulp) return d > 0 ? inf : -inf;
        return d > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
    }
    return static_cast<float>(d);
}

std::optional<int64_t> i64_from_json_value(const JsonValue& value) {
    // Must come before the signed test, which is also true for unsigned values. Numbers above the
    // signed maximum are refused here instead of wrapping to a negative one.
    if (value.is_number_unsigned()) {
        auto u = value.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_string()) return parse_i64_text(value.get_ref<const std::string&>());
    return std::nullopt;
}

// Numbers are not taken as flags: 1 gives the fallback, while "TRUE" gives true.
bool bool_from_json_value(const JsonValue& value, bool fallback) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        if (base::text::ascii_iequals(s, "true")) return true;
        if (base::text::ascii_iequals(s, "false")) return false;
    }
    return fallback;
}

// The result can be non-finite: the text "nan" is accepted, and 1e39 becomes infinity. Callers
// that need a finite value have to check for it.
std::optional<float> f32_from_json_value(const JsonValue& value) {
    if (value.is_number_unsigned()) return narrow_f32(static_cast<double>(value.get<uint64_t>()));
    if (value.is_number_integer()) return narrow_f32(static_cast<double>(value.get<int64_t>()));
    if (value.is_number_float()) return narrow_f32(value.get<double>());
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        if (!is_float_text(s)) return std::nullopt;
        return narrow_f32(parse_float_text(s));
    }
    return std::nullopt;
}

// The substitute value lies outside the supported version range, so an unreadable version is
// refused by the same range check as an unsupported one.
int64_t deserialize_preset_file_version(const JsonValue& value) {
    return i64_from_json_value(value).value_or(std::numeric_limits<int64_t>::min());
}

template <size_t N>
std::array<float, N> f32_array_from_json_value(const JsonValue& value,
                                               std::array<float, N> fallback) {
    if (!value.is_array()) return fallback;
    std::array<float, N> out = fallback;
    for (size_t i = 0; i < N && i < value.size(); ++i) {
        // An unreadable element keeps its own fallback. With a fallback of 1, 1, 1, 1 the input
        // [0.5, "x"] gives 0.5, 1, 1, 1; elements past N are ignored.
        if (auto v = f32_from_json_value(value[i])) out[i] = *v;
    }
    return out;
}
// The template's body is visible in this source file alone, so another size needs its own line
// here or it will not link.
template std::array<float, 2> f32_array_from_json_value<2>(const JsonValue&, std::array<float, 2>);
template std::array<float, 4> f32_array_from_json_value<4>(const JsonValue&, std::array<float, 4>);

float deserialize_preset_f32_with_fallback(const JsonValue& value, float fallback) {
    return f32_from_json_value(value).value_or(fallback);
}

std::optional<size_t> enum_word_index(const JsonValue& value,
                                      std::span<const std::string_view> words) {
    const std::string* word = nullptr;
    if (value.is_string()) {
        word = &value.get_ref<const std::string&>();
    } else if (value.is_object() && member_count(value) == 1) {
        auto it = value.begin();
        // The duplicate-key marker can sit in the object as a member of its own. When it comes
        // first it is stepped over, so that the word's member is the one examined.
        if (it.key() == DUPLICATE_KEY_MARKER) ++it;
        if (!it.value().is_null()) return std::nullopt;
        word = &it.key();
    } else {
        return std::nullopt;
    }
    for (size_t i = 0; i < words.size(); ++i) {
        if (*word == words[i]) return i;
    }
    return std::nullopt;
}

// An object naming an unknown word is reported by its type; the word itself is quoted just for the
// string form.
std::string enum_word_error(const JsonValue& value, std::span<const std::string_view> words) {
    std::string expected;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i) expected += ", ";
        expected += fmt::format("`{}`", words[i]);
    }
    if (value.is_string()) {
        return fmt::format("unknown variant `{}`, expected one of {}",
                           value.get_ref<const std::string&>(), expected);
    }
    return fmt::format("invalid type: {}, expected one of {}", describe_json_value(value),
                       expected);
}

std::optional<uint64_t> json_u64(const JsonValue& value) {
    if (value.is_number_unsigned()) return value.get<uint64_t>();
    return std::nullopt;
}

std::string missing_field(std::string_view name) {
    return fmt::format("missing field `{}`", name);
}

// The result points into `value`, which must outlive it and stay unchanged while the pointers are
// in use.
Read<RecordFields> record_fields(const JsonValue& value, std::string_view record,
                                 std::span<const std::string_view> names) {
    RecordFields out;
    // A null pointer marks a missing member, so the slots start out as null and are filled for
    // members that are found.
    out.fields.assign(names.size(), nullptr);
    if (value.is_object()) {
        out.from_object = true;
        out.duplicate_keys = has_duplicate_keys(value);
        for (size_t i = 0; i < names.size(); ++i) {
            auto it = value.find(std::string(names[i]));
            if (it != value.end()) out.fields[i] = &*it;
        }
        return out;
    }
    if (value.is_array()) {
        if (value.size() > names.size()) {
            return std::unexpected(
                fmt::format("invalid length {}, expected struct {} with {} elements", value.size(),
                            record, names.size()));
        }
        // A short array leaves the trailing slots null, which callers see in the same way as
        // members absent from an object.
        for (size_t i = 0; i < value.size(); ++i) out.fields[i] = &value[i];
        return out;
    }
    return std::unexpected(
        fmt::format("invalid type: {}, expected struct {}", describe_json_value(value), record));
}

}  // namespace vantrel::core::preset
