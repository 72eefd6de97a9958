#pragma once
// Our own JSON text writer, for files whose bytes are part of their contract:
// stable member order (the caller's), pretty layout with a fixed indent, and
// floats printed with the shortest digits that read back as the same value
// (a 32-bit 4 is "4.0", 0.1f is "0.1", 1e-7f is "1e-7"). Non-finite numbers
// are written as null.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::base {

// Shortest round-trip form of a float or double in the layout above: plain
// notation with at least one fractional digit while the decimal exponent lies
// in -6..12, otherwise d[.ddd]e(+|-)N. NaN and infinities give "null".
std::string format_f32_shortest(float value);
std::string format_f64_shortest(double value);

// The same shortest digits in another layout: plain while the decimal
// exponent lies in plain_min_exp..plain_max_exp, otherwise d[.ddd]eN, with a
// '+' before a positive N when exponent_plus. The value must be finite.
struct DecimalLayout {
    int plain_min_exp;
    int plain_max_exp;
    bool exponent_plus;
};
std::string format_shortest(float value, DecimalLayout layout);

// Appends `text` (valid UTF-8) in double quotes: \" \\ \b \t \n \f \r, other
// control characters as \u00xx (lower-case hex); everything else unescaped.
void append_json_string(std::string& out, std::string_view text);

// A streaming writer. Pretty: every member and element on its own line,
// `indent` spaces per level, empty containers as [] and {}. Compact: no
// whitespace at all, for records read by programs, one to a line.
class JsonWriter {
  public:
    explicit JsonWriter(int indent = 2) : indent_(indent) {}
    static JsonWriter compact() {
        JsonWriter w;
        w.compact_ = true;
        return w;
    }

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);

    void null_value();
    void bool_value(bool value);
    void i64_value(int64_t value);
    void u64_value(uint64_t value);
    void f32_value(float value);
    void f64_value(double value);
    void string_value(std::string_view utf8);
    // A value written elsewhere, already valid JSON, copied as it is.
    void raw_value(std::string_view json);

    const std::string& buffer() const { return out_; }
    std::string take() { return std::move(out_); }

  private:
    struct Level {
        bool object;
        bool has_items;
    };
    void before_value();
    void newline_indent(size_t depth);

    int indent_;
    bool compact_ = false;
    std::string out_;
    std::vector<Level> stack_;
    bool after_key_ = false;
};

}  // namespace vantrel::base
