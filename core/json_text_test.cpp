/*
 * Runs accepted and refused texts through check_json_text and compares the whole message, position
 * included.
 */
#include "core/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel::core {
namespace {

TEST(JsonText, RefusesWhatTheParserWouldSkip) {
    using namespace std::string_literals;
    struct Case {
        // A std::string, as a plain C string would end at the first NUL and the byte under test
        // would be lost; the rows with a NUL use the s suffix for the same reason.
        std::string text;
        std::string error;  // empty: passes
    } cases[] = {
        {"{}", ""},
        {"{\"a\": \"\xef\xbb\xbf\"}", ""},  // a byte-order mark inside a string is text
        {"\xef\xbb\xbf{}", "byte-order mark is not allowed at line 1 column 1"},
        {"{}\0"s, "NUL byte is not allowed at line 1 column 3"},
        {"{\n  \"a\": 1\n}\0{\"b\": 2}"s, "NUL byte is not allowed at line 3 column 2"},
        {"{\"a\": \"x\0y\"}"s, "NUL byte is not allowed at line 1 column 9"},
    };
    for (const auto& c : cases) {
        auto r = check_json_text(c.text);
        ASSERT_EQ(r.has_value(), c.error.empty()) << c.text;
        if (!r) {
            EXPECT_EQ(r.error().message(), c.error);
        }
    }
}

}  // namespace
}  // namespace vantrel::core
