/*
 * Tests several small helpers: error chains and their printed forms, quoted debug text, path
 * comparison with its hash, and the cell that is set once. Most compare results with literal
 * values written out here. One path test instead checks two ways of comparing against each other,
 * over every pair from a list.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/debug_format.h"
#include "base/once_cell.h"
#include "base/path_compare.h"

namespace vantrel::base {
namespace {

TEST(Error, ContextChainForms) {
    // Each context call puts its message in front, so the last one added is the outermost.
    Error e = Error("disk full").context("could not write settings").context("save failed");
    EXPECT_EQ(e.to_string(), "save failed");
    EXPECT_EQ(e.alternate(), "save failed: could not write settings: disk full");
    EXPECT_EQ(e.report(),
              "save failed\n\nCaused by:\n    0: could not write settings\n    1: disk full");
    EXPECT_EQ(Error("inner").context("outer").report(), "outer\n\nCaused by:\n    inner");
    EXPECT_EQ(Error("alone").report(), "alone");
}

TEST(Error, OsErrorText) {
    Error e = Error::from_errno(ENOENT);
    EXPECT_EQ(e.to_string(), "No such file or directory (os error 2)");
    EXPECT_EQ(e.os_error(), ENOENT);
    // The context becomes the outer message, so it comes before the system's words.
    EXPECT_EQ(Error::from_errno(EACCES, "open lock").alternate(),
              "open lock: Permission denied (os error 13)");
}

TEST(DebugFormat, QuotesAndEscapes) {
    struct Case {
        std::string in;
        const char* out;
    };
    // The explicit length 5 keeps the zero byte and the x after it, where a plain literal would
    // end at the zero. The literal before "byte" is split because the b would otherwise be read as
    // one more digit of the hex escape.
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\b", "\"a\\\\b\""},
        {"l1\nl2\r\t", "\"l1\\nl2\\r\\t\""},
        {std::string("nul\0x", 5), "\"nul\\0x\""},
        {"bell\x07", "\"bell\\u{7}\""},
        {"it's", "\"it's\""},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
        {"bad\xFF"
         "byte",
         "\"bad\\xFFbyte\""},
        {"\xC3", "\"\\xC3\""},
    };
    for (const auto& c : cases) EXPECT_EQ(debug_str(c.in), c.out) << c.out;
    EXPECT_EQ(debug_path("/media/clip one.mov"), "\"/media/clip one.mov\"");
}

TEST(PathCompare, ComponentsNotText) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // Doubled and trailing slashes and an inner dot do not count, while a leading dot and the root
    // do. Nothing is resolved: "/a/../b" is not "/b".
    const Case cases[] = {
        {"/a//b/", "/a/b", true}, {"/a/./b", "/a/b", true}, {"a/b", "a/b/", true},
        {"./a", "a", false},      {"/a/../b", "/b", false}, {"/a/b", "a/b", false},
        {"/a/b", "/a/c", false},  {"", "", true},           {"/", "//", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paths_equal(std::string_view(c.a), std::string_view(c.b)), c.equal)
            << c.a << " vs " << c.b;
        // Equal paths must share a hash or a hash table would miss them; unequal ones may collide,
        // so nothing is asked of those.
        if (c.equal) {
            EXPECT_EQ(path_hash(c.a), path_hash(c.b));
        }
    }
}

// The in-place comparison and hash agree with the collected components.
TEST(PathCompare, WalkAgreesWithComponents) {
    const char* paths[] = {"/a/b.mov",    "/a//b.mov", "/a/./b.mov",  "/a/b.mov/",
                           "a/b.mov",     "./a/b.mov", "./a/./b.mov", "/A/b.mov",
                           "/a/../b.mov", "",          "/",           ".",
                           "//",          "a",         "./",          "/./a"};
    // Sixteen paths give 256 pairs, so each path also meets itself and each pair is tried in both
    // orders.
    for (const char* a : paths) {
        for (const char* b : paths) {
            const bool equal = paths_equal(a, b);
            EXPECT_EQ(equal, path_components(a) == path_components(b)) << a << " | " << b;
            if (equal) {
                EXPECT_EQ(path_hash(a), path_hash(b)) << a << " | " << b;
            }
        }
    }
}

TEST(OnceCell, FirstSetWins) {
    OnceCell<std::string> cell;
    EXPECT_EQ(cell.get(), nullptr);
    // The fallback is handed back without being stored, which is why the set that follows still
    // succeeds.
    EXPECT_EQ(cell.get_or("fallback"), "fallback");
    EXPECT_TRUE(cell.set("first"));
    EXPECT_FALSE(cell.set("second"));
    EXPECT_EQ(*cell.get(), "first");
    EXPECT_EQ(cell.get_or_init([] { return std::string("never"); }), "first");
}

}  // namespace
}  // namespace vantrel::base
