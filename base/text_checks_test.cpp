/*
 * Checks the UTF-8, trimming and case helpers against raw bytes, with malformed input beside
 * well-formed. One table drives both the validity check and the lossy copy, since both rest on the
 * same sequence rule.
 */
#include "base/text_checks.h"

#include <gtest/gtest.h>

namespace vantrel::base::text {
namespace {

TEST(TextChecks, Utf8ValidityAndLossyForm) {
    struct Case {
        std::string in;
        bool valid;
        std::string lossy;
    };
    // U+FFFD in UTF-8. Rows repeat it once per rejected byte, since the lossy copy moves on by one
    // byte after each failure: ED A0 80 fails at ED, then at A0 and 80, which cannot start a
    // sequence.
    const std::string R = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"", true, ""},
        {"caf\xC3\xA9 \xF0\x9F\x8E\xAC", true, "caf\xC3\xA9 \xF0\x9F\x8E\xAC"},
        {"a\xFF"
         "b",
         false, "a" + R + "b"},
        {"\xC0\xAF", false, R + R},                  // overlong "/"
        {"\xED\xA0\x80", false, R + R + R},          // surrogate
        {"\xF4\x90\x80\x80", false, R + R + R + R},  // past U+10FFFF
        {"x\xE2\x82", false, "x" + R + R},           // cut short at the end
        {"\xC3(", false, R + "("},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
        EXPECT_EQ(utf8_lossy(c.in), c.lossy) << c.in;
    }
}

TEST(TextChecks, AsciiCaseAndWhiteSpace) {
    EXPECT_TRUE(ascii_iequals("WayLand", "wayland"));
    EXPECT_FALSE(ascii_iequals("wayland", "waylan"));
    EXPECT_FALSE(ascii_iequals("\xC3\x89", "\xC3\xA9"));  // only ASCII folds
    EXPECT_EQ(trim_whitespace(" \t info \r\n"), "info");
    EXPECT_EQ(trim_whitespace(" \f\v "), "");
}

TEST(TextChecks, UnicodeWhiteSpace) {
    const std::pair<std::string_view, std::string_view> trims[] = {
        {"\u00a0\u2003 x y \u3000\u0085", "x y"},
        {"\u200b x", "\u200b x"},  // zero-width space has no White_Space property
        {"\u2028\u2029", ""},
        {"\xff ", "\xff"},  // an invalid byte is text, not space
    };
    for (const auto& [in, out] : trims) EXPECT_EQ(trim_unicode_white_space(in), out) << in;
    EXPECT_EQ(decode_utf8_at("\xe2\x82\xac", 0), (std::pair<char32_t, size_t>{U'\u20ac', 3}));
    // Two of the three bytes are present, so the length check fails and the decoder steps over one
    // byte only.
    EXPECT_EQ(decode_utf8_at("\xe2\x82", 0), (std::pair<char32_t, size_t>{U'\ufffd', 1}));
}

}  // namespace
}  // namespace vantrel::base::text
