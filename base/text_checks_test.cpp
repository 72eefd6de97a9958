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
    const std::string R = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"", true, ""},
        {"caf\xC3\xA9 \xF0\x9F\x8E\xAC", true, "caf\xC3\xA9 \xF0\x9F\x8E\xAC"},
        {"a\xFF" "b", false, "a" + R + "b"},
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

}  // namespace
}  // namespace vantrel::base::text
