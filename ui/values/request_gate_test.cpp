/*
 * Checks that a gate hands out only its newest request, that folder paths match despite extra
 * separators, and how the two token counters behave at their upper limit.
 */
#include "ui/values/request_gate.h"

#include <gtest/gtest.h>

#include <limits>

namespace vantrel::ui::values {
namespace {

TEST(RequestGate, OnlyTheNewestScanIsAnswered) {
    RequestGate<PendingFolderScan> gate;
    uint64_t tokens = 0;
    const auto first = gate.issue_saturating(tokens, [](uint64_t t) {
        return PendingFolderScan{"/media/a", t};
    });
    // Replaces the first request before any answer has arrived.
    const auto second = gate.issue_saturating(tokens, [](uint64_t t) {
        return PendingFolderScan{"/media/b", t};
    });
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    struct Row {
        std::filesystem::path folder;
        uint64_t token;
        bool accepted;
    };
    const std::vector<Row> answers = {
        {"/media/a", first, false},   // replaced meanwhile
        {"/media/b", first, false},   // right folder, older token
        {"/media/c", second, false},  // foreign folder
        {"/media/b/", second, true},  // a trailing separator does not matter
        {"/media/b", second, false},  // a duplicate after the accepted one
    };
    // The rows share one gate, so their order matters: three refusals must leave the request
    // pending for the fourth, which takes it and leaves nothing for the duplicate.
    for (const auto& a : answers) {
        const auto taken = gate.take_if(scan_completion_matches(a.folder, a.token));
        EXPECT_EQ(taken.has_value(), a.accepted) << a.folder << " " << a.token;
    }
    EXPECT_FALSE(gate.is_pending());
}

TEST(RequestGate, PathsMatchByBytesOrComponents) {
    struct Row {
        std::filesystem::path a, b;
        bool match;
    };
    // "/m/x" and "m/x" differ in the root component, which is not empty and so is not skipped.
    const std::vector<Row> rows = {
        {"/m/x", "/m/x", true},  {"/m/x/", "/m/x", true}, {"/m//x", "/m/x", true},
        {"/m/x", "/m/y", false}, {"/m/x", "m/x", false},  {"/m/x/y", "/m/x", false},
    };
    for (const auto& r : rows) EXPECT_EQ(scan_paths_match(r.a, r.b), r.match) << r.a << " " << r.b;
}

TEST(RequestGate, TokenCountersSaturateOrWrapPastZero) {
    RequestGate<PendingFolderScan> scans;
    // Starts one below the maximum: the first issue reaches it, the second stays there and repeats
    // the token.
    uint64_t counter = std::numeric_limits<uint64_t>::max() - 1;
    const auto build = [](uint64_t t) { return PendingFolderScan{"/m", t}; };
    EXPECT_EQ(scans.issue_saturating(counter, build), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(scans.issue_saturating(counter, build), std::numeric_limits<uint64_t>::max());

    RequestGate<uint64_t> discovery;
    // Adding one wraps to 0, which becomes 1; the next token is 2.
    uint64_t wrap = std::numeric_limits<uint64_t>::max();
    EXPECT_EQ(discovery.issue_nonzero_wrapping(wrap), 1u);
    EXPECT_EQ(discovery.pending(), 1u);
    EXPECT_EQ(discovery.issue_nonzero_wrapping(wrap), 2u);
}

}  // namespace
}  // namespace vantrel::ui::values
