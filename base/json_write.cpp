/*
 * Writes JSON text into one growing string and prints floats with their shortest round-trip
 * digits. A number goes through std::to_chars in scientific form, and its digits and exponent are
 * then laid out again in plain or exponent notation. `JsonWriter` keeps a stack of open
 * containers: a value first passes `before_value`, which settles the comma, line break and indent,
 * while `key` does this for object members and sets `after_key_` so that the value after it adds
 * nothing. A key, value or end call that does not fit the innermost container throws
 * std::logic_error.
 */
#include "base/json_write.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <system_error>

namespace vantrel::base {

namespace {

// Re-lays the shortest scientific digits that std::to_chars gives.
std::string layout_shortest(const char* begin, const char* end, DecimalLayout layout) {
    std::string_view s(begin, static_cast<size_t>(end - begin));
    std::string out;
    if (!s.empty() && s.front() == '-') {
        out.push_back('-');
        s.remove_prefix(1);
    }
    size_t epos = s.find('e');
    std::string_view mant = s.substr(0, epos);
    int exp = 0;
    if (epos != std::string_view::npos) {
        std::string_view es = s.substr(epos + 1);
        bool neg = false;
        // std::from_chars accepts no leading '+', so the sign is taken off by hand; "e-07" is read
        // as 7 and then negated.
        if (!es.empty() && (es.front() == '+' || es.front() == '-')) {
            neg = es.front() == '-';
            es.remove_prefix(1);
        }
        std::from_chars(es.data(), es.data() + es.size(), exp);
        if (neg) exp = -exp;
    }
    // The digits without their point, which belongs after the first one. Trailing zeros go, but
    // one digit stays, so zero keeps its "0".
    std::string digits;
    for (char c : mant) {
        if (c != '.') digits.push_back(c);
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    if (exp >= layout.plain_min_exp && exp <= layout.plain_max_exp) {
        if (exp >= 0) {
            // 1234.5 arrives as 1.2345e+03: four integer digits, so the point goes after "1234".
            // 120 arrives as 1.2e+02, where "12" is padded with one zero and gets ".0".
            size_t int_len = static_cast<size_t>(exp) + 1;
            if (digits.size() <= int_len) {
                out += digits;
                out.append(int_len - digits.size(), '0');
                out += ".0";
            } else {
                out += digits.substr(0, int_len);
                out.push_back('.');
                out += digits.substr(int_len);
            }
        } else {
            // For 1e-06 five zeros follow the point and then the digit, which gives 0.000001.
            out += "0.";
            out.append(static_cast<size_t>(-exp - 1), '0');
            out += digits;
        }
        return out;
    }
    out.push_back(digits[0]);
    if (digits.size() > 1) {
        out.push_back('.');
        out += digits.substr(1);
    }
    out.push_back('e');
    if (exp < 0)
        out.push_back('-');
    else if (layout.exponent_plus)
        out.push_back('+');
    out += std::to_string(exp < 0 ? -exp : exp);
    return out;
}

constexpr DecimalLayout JSON_LAYOUT{-6, 12, true};

template <class F>
std::string shortest(F value, DecimalLayout layout) {
    // JSON has no literal for NaN or infinity.
    if (!std::isfinite(value)) return "null";
    char buf[64];
    // Runs on the type F itself: widening 0.1f to double first would give 0.10000000149011612.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    if (res.ec != std::errc()) return "null";
    return layout_shortest(buf, res.ptr, layout);
}

}  // namespace

std::string format_f32_shortest(float value) {
    return shortest(value, JSON_LAYOUT);
}
std::string format_f64_shortest(double value) {
    return shortest(value, JSON_LAYOUT);
}
std::string format_shortest(float value, DecimalLayout layout) {
    return shortest(value, layout);
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    out.push_back('"');
    for (char ch : text) {
        // Plain char may be signed; a UTF-8 byte of 0x80 or more would then be negative and pass
        // the test for control characters below.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(HEX[c >> 4]);
                    out.push_back(HEX[c & 0xf]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

void JsonWriter::newline_indent(size_t depth) {
    if (compact_) return;
    out_.push_back('\n');
    out_.append(depth * static_cast<size_t>(indent_), ' ');
}

// A value after a key stays on the key's line, and the flag is cleared here so that a container
// opened as that value can take keys of its own.
void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (stack_.empty()) return;
    Level& top = stack_.back();
    if (top.object) throw std::logic_error("JsonWriter: object member written without a key");
    if (top.has_items) out_.push_back(',');
    top.has_items = true;
    newline_indent(stack_.size());
}

void JsonWriter::key(std::string_view name) {
    // The last condition refuses a second key before the first has its value.
    if (stack_.empty() || !stack_.back().object || after_key_) {
        throw std::logic_error("JsonWriter: key outside an object");
    }
    Level& top = stack_.back();
    if (top.has_items) out_.push_back(',');
    top.has_items = true;
    newline_indent(stack_.size());
    append_json_string(out_, name);
    out_ += compact_ ? ":" : ": ";
    after_key_ = true;
}

void JsonWriter::begin_object() {
    before_value();
    out_.push_back('{');
    // Pushed only after `before_value`, which must act on the enclosing container.
    stack_.push_back({true, false});
}

void JsonWriter::begin_array() {
    before_value();
    out_.push_back('[');
    stack_.push_back({false, false});
}

void JsonWriter::end_object() {
    if (stack_.empty() || !stack_.back().object || after_key_) {
        throw std::logic_error("JsonWriter: unbalanced object");
    }
    bool items = stack_.back().has_items;
    // The level is popped before the indent is written, so the closing brace lines up with the
    // line that opened the object.
    stack_.pop_back();
    if (items) newline_indent(stack_.size());
    out_.push_back('}');
}

void JsonWriter::end_array() {
    // `after_key_` needs no check here: it is set only inside an object, and opening an array
    // clears it.
    if (stack_.empty() || stack_.back().object)
        throw std::logic_error("JsonWriter: unbalanced array");
    bool items = stack_.back().has_items;
    stack_.pop_back();
    if (items) newline_indent(stack_.size());
    out_.push_back(']');
}

void JsonWriter::null_value() {
    before_value();
    out_ += "null";
}

void JsonWriter::bool_value(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void JsonWriter::i64_value(int64_t value) {
    before_value();
    out_ += std::to_string(value);
}

void JsonWriter::u64_value(uint64_t value) {
    before_value();
    out_ += std::to_string(value);
}

void JsonWriter::f32_value(float value) {
    before_value();
    out_ += format_f32_shortest(value);
}

void JsonWriter::f64_value(double value) {
    before_value();
    out_ += format_f64_shortest(value);
}

void JsonWriter::string_value(std::string_view utf8) {
    before_value();
    append_json_string(out_, utf8);
}

void JsonWriter::raw_value(std::string_view json) {
    before_value();
    out_ += json;
}

}  // namespace vantrel::base
