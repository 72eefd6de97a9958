/*
 * Parses one sample of each JSON kind into both document types and expects the same description
 * from each.
 */
#include "core/json_describe.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vantrel::core {
namespace {

TEST(DescribeJsonValue, NamesEachKindOfValueOneWayForEveryReader) {
    struct Case {
        const char* json;
        const char* described;
    };
    // The edge cases are 2^64 - 1, which fits only an unsigned integer, 2.0, which must keep its
    // fraction, and a string whose inner quotes must come back escaped.
    const Case cases[] = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"-3", "integer `-3`"},
        {"18446744073709551615", "integer `18446744073709551615`"},
        {"1.5", "floating point `1.5`"},
        {"2.0", "floating point `2.0`"},
        {R"("a \"b\"")", R"(string "a \"b\"")"},
        {"[1]", "sequence"},
        {"{}", "map"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(describe_json_value(nlohmann::json::parse(c.json)), c.described);
        EXPECT_EQ(describe_json_value(nlohmann::ordered_json::parse(c.json)), c.described);
    }
}

}  // namespace
}  // namespace vantrel::core
