/*
 * Pins the exact text that the number formatters, the string escaper and `JsonWriter` produce. The
 * number and escape tests call the free functions directly; the layout tests drive a whole
 * document through one writer and compare its buffer at the end.
 */
#include "base/json_write.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vantrel::base {
namespace {

TEST(JsonWrite, F32ShortestForms) {
    struct Case {
        float value;
        const char* text;
    };
    // 1e-6 and 1e12 sit on the edges of the plain range, 1e-7 and 1.5e13 lie outside it. 1e-45f is
    // the smallest subnormal and 3.4028235e38f the largest finite float.
    const Case cases[] = {
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {4.0f, "4.0"},
        {120.0f, "120.0"},
        {0.1f, "0.1"},
        {0.5f, "0.5"},
        {-2.25f, "-2.25"},
        {1e-7f, "1e-7"},
        {0.000001f, "0.000001"},
        {1.5e13f, "1.5e+13"},
        {1e12f, "1000000000000.0"},
        {1234.5f, "1234.5"},
        {3.4028235e38f, "3.4028235e+38"},
        {1e-45f, "1e-45"},
        {16777216.0f, "16777216.0"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {std::numeric_limits<float>::infinity(), "null"},
        {-std::numeric_limits<float>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_f32_shortest(c.value), c.text) << c.text;
    }
    // Shortest for the 32-bit value, not for its widened double.
    EXPECT_EQ(format_f64_shortest(static_cast<double>(0.1f)), "0.10000000149011612");
    EXPECT_EQ(format_f64_shortest(0.1), "0.1");
}

TEST(JsonWrite, ShortestDigitsReadBack) {
    // The comparison is exact, without a tolerance: one digit too few could read back as a
    // neighbouring float.
    for (float v : {0.3f, 1.0f / 3.0f, 123456.789f, 7e-5f, 2.5e-6f, 9.99e12f}) {
        EXPECT_EQ(std::strtof(format_f32_shortest(v).c_str(), nullptr), v);
    }
}

TEST(JsonWrite, StringEscapes) {
    std::string out;
    // The length counts bytes, of which the last two form one character. That character, 0x7f and
    // the slash must come out unescaped.
    append_json_string(out, std::string_view("a\"b\\c\b\t\n\f\r\x1b\x7f/\xc3\xa9", 15));
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\b\\t\\n\\f\\r\\u001b\x7f/\xc3\xa9\"");
}

TEST(JsonWrite, PrettyLayout) {
    JsonWriter w;
    w.begin_object();
    w.key("version");
    w.i64_value(3);
    w.key("empty_list");
    w.begin_array();
    w.end_array();
    w.key("empty_object");
    w.begin_object();
    w.end_object();
    w.key("nested");
    w.begin_array();
    w.begin_array();
    // Three containers are open here, so the number is indented by six spaces.
    w.f32_value(1.0f);
    w.null_value();
    w.end_array();
    w.bool_value(false);
    w.end_array();
    w.end_object();
    EXPECT_EQ(w.buffer(),
              "{\n  \"version\": 3,\n  \"empty_list\": [],\n  \"empty_object\": {},\n"
              "  \"nested\": [\n    [\n      1.0,\n      null\n    ],\n    false\n  ]\n}");
}

// The records read by programs: no whitespace, a value written elsewhere
// copied in, and the same refusals of a key out of place.
TEST(JsonWrite, CompactLayout) {
    auto w = JsonWriter::compact();
    w.begin_object();
    w.key("schema");
    w.u64_value(2);
    w.key("preset");
    // The space after the colon survives in the output, which shows that raw text is not laid out
    // again even in compact mode.
    w.raw_value("{\"version\": 7}");
    w.key("rows");
    w.begin_array();
    w.begin_object();
    w.key("a b");
    w.null_value();
    w.end_object();
    w.begin_array();
    w.end_array();
    w.string_value("x");
    w.end_array();
    w.key("done");
    w.bool_value(true);
    w.end_object();
    EXPECT_EQ(w.buffer(),
              "{\"schema\":2,\"preset\":{\"version\": 7},\"rows\":[{\"a b\":null},[],\"x\"],"
              "\"done\":true}");

    auto misplaced = JsonWriter::compact();
    misplaced.begin_array();
    // The refusal depends on the innermost container, here an array.
    EXPECT_THROW(misplaced.key("k"), std::logic_error);
}

}  // namespace
}  // namespace vantrel::base
