/*
 * Pins the behaviour of media references, path probing and the extension check. The JSON tests
 * compare exact output and error messages, so a reworded message fails here. The library rules run
 * on made-up paths, with existence simulated by lambdas, and need no files. The two probe tests do
 * touch the disk: each builds its own temporary folder, and one forks a child to try the probe
 * without root's rights.
 */
#include "core/app/media_reference.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "base/testing/temp_dir.h"
#include "core/app/media_formats.h"
#include "core/app/presentation.h"

namespace vantrel::core::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Comparing the dumped text pins both the key names and their order; reading the same JSON back
// checks that the two directions agree for each alternative.
TEST(MediaReference, WritesKindBeforeValueAndReadsBack) {
    MediaReference abs = absolute_media_reference("/media/show/intro.mov");
    MediaReference lib = library_relative_media_reference("lib", "loops/a.mov");
    auto abs_json = media_reference_to_json(abs);
    auto lib_json = media_reference_to_json(lib);
    ASSERT_TRUE(abs_json && lib_json);
    EXPECT_EQ(abs_json->dump(), R"({"kind":"absolute","value":"/media/show/intro.mov"})");
    EXPECT_EQ(
        lib_json->dump(),
        R"({"kind":"library_relative","value":{"library_id":"lib","relative_path":"loops/a.mov"}})");
    EXPECT_EQ(media_reference_from_json(*abs_json), abs);
    EXPECT_EQ(media_reference_from_json(*lib_json), lib);
}

// `\xff` cannot occur anywhere in UTF-8, and `\xc3` opens a two-byte sequence that the following
// `.` does not complete. One spoils an absolute path, the other a relative one, so both branches
// of the writer are covered.
TEST(MediaReference, RefusesToWriteInvalidUtf8) {
    for (const MediaReference& r :
         {absolute_media_reference(std::string("/media/\xff.mov")),
          library_relative_media_reference("lib", std::string("a\xc3.mov"))}) {
        auto out = media_reference_to_json(r);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().to_string(), "path contains invalid UTF-8 characters");
    }
}

TEST(MediaReference, StrictReaderAcceptedForms) {
    const MediaReference abs = absolute_media_reference("/media/a.mov");
    const MediaReference lib = library_relative_media_reference("lib", "a.mov");
    struct Case {
        const char* json;
        MediaReference expected;
    };
    // The rows vary the written form in ways the reader accepts: `value` ahead of `kind`, extra
    // keys, the tag as a one-key map, or a two-element array. The last row shows that an empty
    // relative path is readable, though it cannot be resolved.
    const Case cases[] = {
        {R"({"value":"/media/a.mov","kind":"absolute"})", abs},
        {R"({"kind":"absolute","value":"/media/a.mov","extra":[1,2]})", abs},
        {R"({"kind":{"absolute":null},"value":"/media/a.mov"})", abs},
        {R"(["absolute","/media/a.mov"])", abs},
        {R"({"kind":"library_relative","value":{"relative_path":"a.mov","x":1,"library_id":"lib"}})",
         lib},
        {R"(["library_relative",{"library_id":"lib","relative_path":"a.mov"}])", lib},
        {R"({"kind":"library_relative","value":{"library_id":"lib","relative_path":""}})",
         library_relative_media_reference("lib", "")},
    };
    for (const auto& c : cases) {
        auto r = media_reference_from_json(ordered_json::parse(c.json));
        ASSERT_TRUE(r) << c.json << ": " << r.error().to_string();
        EXPECT_EQ(*r, c.expected) << c.json;
    }
}

TEST(MediaReference, StrictReaderErrors) {
    struct Case {
        const char* json;
        const char* error;
    };
    // The rows also fix which error is reported first. `{}` lacks both fields but names `kind`,
    // since the tag is looked up before the value. The keyed form `{"Absolute":...}` fails the
    // same way, as the strict reader does not know it. The three-element array has a valid tag and
    // path, so its length is the first thing wrong.
    const Case cases[] = {
        {R"("/media/a.mov")",
         R"(invalid type: string "/media/a.mov", expected adjacently tagged enum MediaReference)"},
        {"5", "invalid type: integer `5`, expected adjacently tagged enum MediaReference"},
        {"null", "invalid type: null, expected adjacently tagged enum MediaReference"},
        {"{}", "missing field `kind`"},
        {R"({"value":"/a"})", "missing field `kind`"},
        {R"({"Absolute":"/media/a.mov"})", "missing field `kind`"},
        {R"({"kind":"absolute"})", "missing field `value`"},
        {R"({"kind":"Absolute","value":"/a"})",
         "unknown variant `Absolute`, expected `library_relative` or `absolute`"},
        {R"({"kind":7,"value":"/a"})", "invalid type: integer `7`, expected string or map"},
        {R"({"kind":{},"value":"/a"})", "invalid value: map, expected map with a single key"},
        {R"({"kind":{"absolute":null,"x":null},"value":"/a"})",
         "invalid value: map, expected map with a single key"},
        {R"({"kind":"absolute","value":3})", "invalid type: integer `3`, expected path string"},
        {R"({"kind":"library_relative","value":{"library_id":"lib"}})",
         "missing field `relative_path`"},
        {R"({"kind":"library_relative","value":{"relative_path":"a"}})",
         "missing field `library_id`"},
        {R"({"kind":"library_relative","value":["lib","a"]})",
         "invalid type: sequence, expected struct variant MediaReference::LibraryRelative"},
        {R"({"kind":"library_relative","value":{"library_id":1,"relative_path":"a"}})",
         "invalid type: integer `1`, expected a string"},
        {"[]", "invalid length 0, expected adjacently tagged enum MediaReference"},
        {R"(["absolute"])", "invalid length 1, expected adjacently tagged enum MediaReference"},
        {R"(["absolute","/a","x"])", "invalid length 3, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        auto r = media_reference_from_json(ordered_json::parse(c.json));
        ASSERT_FALSE(r) << c.json;
        EXPECT_EQ(r.error().to_string(), c.error) << c.json;
    }
}

TEST(MediaReference, CellReaderTakesLegacyKeyedForm) {
    struct Case {
        const char* json;
        std::optional<MediaReference> expected;
    };
    // `std::nullopt` marks input that yields no reference. A lone string is not taken as a path,
    // an unrelated key beside `LibraryRelative` is ignored, and `"Absolute":5` blocks the valid
    // library form next to it.
    const Case cases[] = {
        {"null", std::nullopt},
        {R"("/media/a.mov")", std::nullopt},
        {"[1]", std::nullopt},
        {"true", std::nullopt},
        {R"({"kind":"absolute","value":"/media/a.mov"})", absolute_media_reference("/media/a.mov")},
        {R"({"Absolute":"/media/a.mov"})", absolute_media_reference("/media/a.mov")},
        {R"({"LibraryRelative":{"library_id":"lib","relative_path":"a.mov"},"x":1})",
         library_relative_media_reference("lib", "a.mov")},
        {R"({"Absolute":5,"LibraryRelative":{"library_id":"lib","relative_path":"a.mov"}})",
         std::nullopt},
        {R"({"LibraryRelative":{"library_id":"lib"}})", std::nullopt},
        {R"({"LibraryRelative":"lib"})", std::nullopt},
        {R"({"other":1})", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(media_reference_from_value(ordered_json::parse(c.json)), c.expected) << c.json;
    }
}

// Repeated slashes, a trailing slash and an inner `.` do not matter. Letter case does, `..` is
// kept rather than resolved, and a leading `./` counts. The `a.mov` pair with an empty library id
// differs because the variant holds another alternative.
TEST(MediaReference, EqualityIsComponentWise) {
    EXPECT_EQ(absolute_media_reference("/a/b.mov"), absolute_media_reference("/a//b.mov/"));
    EXPECT_EQ(absolute_media_reference("/media/show/a.mov"),
              absolute_media_reference("/media//show/./a.mov"));
    EXPECT_NE(absolute_media_reference("/a/b.mov"), absolute_media_reference("/A/b.mov"));
    EXPECT_NE(absolute_media_reference("/media/show/a.mov"),
              absolute_media_reference("/media/x/../show/a.mov"));
    EXPECT_NE(absolute_media_reference("./a.mov"), absolute_media_reference("a.mov"));
    EXPECT_NE(absolute_media_reference("a.mov"), library_relative_media_reference("", "a.mov"));
    EXPECT_EQ(library_relative_media_reference("lib", "x//a.mov"),
              library_relative_media_reference("lib", "x/a.mov"));
    EXPECT_NE(library_relative_media_reference("lib", "a.mov"),
              library_relative_media_reference("Lib", "a.mov"));
}

TEST(MediaReference, LibraryCandidateNeverEscapesRoot) {
    struct Case {
        const char* relative;
        std::optional<fs::path> expected;
    };
    // Rejected rows cover `..` with either slash, drive letters, network prefixes, rooted paths
    // and text that names nothing. In `a\..\..\etc\passwd` the backslashes must become `/` before
    // the split, or the `..` parts would go unseen.
    const Case cases[] = {
        {"a\\b.mov", fs::path("/media/lib/a/b.mov")},
        {"./a.mov", fs::path("/media/lib/./a.mov")},
        {"a//b.mov", fs::path("/media/lib/a//b.mov")},
        {"a/../b.mov", std::nullopt},
        {"..", std::nullopt},
        {"a\\..\\..\\etc\\passwd", std::nullopt},
        {"C:/b.mov", std::nullopt},
        {"c:\\b.mov", std::nullopt},
        {"\\\\srv\\b.mov", std::nullopt},
        {"//srv/b.mov", std::nullopt},
        {"/b.mov", std::nullopt},
        {"\\b.mov", std::nullopt},
        {"", std::nullopt},
        {"./.", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(library_relative_candidate("/media/lib", c.relative), c.expected) << c.relative;
    }
    EXPECT_EQ(library_relative_candidate("/media/lib/", "a.mov"), fs::path("/media/lib/a.mov"));
    // A name that only looks like ".." once decoded stays an ordinary component.
    EXPECT_EQ(library_relative_candidate("/r", std::string("\xff.mov")),
              fs::path("/r/\xEF\xBF\xBD.mov"));
}

TEST(MediaReference, LibraryMatchAndSpecificity) {
    auto m = library_relative_reference_for_match("lib", "/media/lib", "/media/lib/clips/a.mov");
    ASSERT_TRUE(m);
    // The three components are `/`, `media` and `lib`.
    EXPECT_EQ(m->first, 3u);
    EXPECT_EQ(m->second, library_relative_media_reference("lib", "clips/a.mov"));
    EXPECT_FALSE(library_relative_reference_for_match("lib", "/media/lib", "/media/lib"));
    EXPECT_FALSE(library_relative_reference_for_match("lib", "/media/lib", "/media/lib/"));
    EXPECT_FALSE(library_relative_reference_for_match("lib", "/media/lib", "/media/library/a.mov"));
    EXPECT_FALSE(library_relative_reference_for_match("lib", "/media/Lib", "/media/lib/a.mov"));
    auto slashes = library_relative_reference_for_match("lib", "/media//lib/", "/media/lib/a.mov");
    ASSERT_TRUE(slashes);
    EXPECT_EQ(slashes->first, 3u);
    auto root = library_relative_reference_for_match("all", "/", "/x/y.mov");
    ASSERT_TRUE(root);
    // The bare root counts as one component, so a library at `/` matches but loses to a deeper
    // main root that also matches.
    EXPECT_EQ(root->first, 1u);
    EXPECT_EQ(root->second, library_relative_media_reference("all", "x/y.mov"));
}

TEST(MediaReference, ReferenceForPathPicksMostSpecificThenLater) {
    // `/media` matches with two components and `/media/lib` with three, so `narrow` would win in
    // either order. The twins below tie at two, and the later entry takes the tie.
    std::vector<MediaLibrary> libs = {{"wide", "/media", {}}, {"narrow", "/media/lib", {}}};
    EXPECT_EQ(media_reference_for_path("/media/lib/a.mov", libs),
              library_relative_media_reference("narrow", "a.mov"));
    std::vector<MediaLibrary> twins = {{"first", "/media", {}}, {"second", "/media", {}}};
    EXPECT_EQ(media_reference_for_path("/media/a.mov", twins),
              library_relative_media_reference("second", "a.mov"));
    EXPECT_EQ(media_reference_for_path("/media/a.mov", {}),
              absolute_media_reference("/media/a.mov"));
    // A further root counts only when no main root matched.
    std::vector<MediaLibrary> further = {{"a", "/media", {}},
                                         {"b", "/elsewhere", {"/media/deep/er"}}};
    EXPECT_EQ(media_reference_for_path("/media/deep/er/x.mov", further),
              library_relative_media_reference("a", "deep/er/x.mov"));
    EXPECT_EQ(media_reference_for_path("/mnt/x.mov", {{"a", "/media", {"/mnt"}}}),
              library_relative_media_reference("a", "x.mov"));
    EXPECT_EQ(media_reference_for_path("/srv/x.mov", further),
              absolute_media_reference("/srv/x.mov"));
}

TEST(MediaReference, ResolveConsultsFirstMatchingLibraryOnly) {
    // Both entries share the id `lib` so that the test can tell whether the second is consulted; a
    // file under `/other` must stay unfound.
    std::vector<MediaLibrary> libs = {{"lib", "/main", {"/spare1", "/spare2"}},
                                      {"lib", "/other", {}}};
    std::vector<fs::path> present;
    // `present` is captured by reference, so reassigning it below changes what the lambda reports.
    auto exists = [&](const fs::path& p) {
        for (const auto& q : present) {
            if (q == p) return true;
        }
        return false;
    };
    EXPECT_EQ(resolve_media_reference(absolute_media_reference("/gone.mov"), libs, exists),
              fs::path("/gone.mov"));
    auto ref = library_relative_media_reference("lib", "a.mov");
    EXPECT_EQ(resolve_media_reference(ref, {}, exists), std::nullopt);
    EXPECT_EQ(
        resolve_media_reference(library_relative_media_reference("none", "a.mov"), libs, exists),
        std::nullopt);
    EXPECT_EQ(resolve_media_reference(ref, libs, exists), std::nullopt);
    present = {"/other/a.mov"};
    EXPECT_EQ(resolve_media_reference(ref, libs, exists), std::nullopt);
    present = {"/spare2/a.mov"};
    EXPECT_EQ(resolve_media_reference(ref, libs, exists), fs::path("/spare2/a.mov"));
    present = {"/spare2/a.mov", "/main/a.mov"};
    EXPECT_EQ(resolve_media_reference(ref, libs, exists), fs::path("/main/a.mov"));
    // Unsafe or empty relative paths resolve nowhere, whatever exists.
    auto always = [](const fs::path&) { return true; };
    EXPECT_EQ(resolve_media_reference(library_relative_media_reference("lib", ""), libs, always),
              std::nullopt);
    EXPECT_EQ(
        resolve_media_reference(library_relative_media_reference("lib", "../x.mov"), libs, always),
        std::nullopt);
}

TEST(MediaReference, ProbeAnswersThreeWays) {
    base::test_support::TempDir tmp("vantrel-probe");
    const fs::path& dir = tmp.path();
    fs::path file = dir / "clip.mov";
    std::ofstream(file) << "x";
    EXPECT_EQ(probe_path_resolution(file), PathResolution::Exists);
    EXPECT_EQ(probe_path_resolution(dir / "gone.mov"), PathResolution::Missing);
    EXPECT_EQ(probe_path_resolution(file / "inner.mov"), PathResolution::Unknown);  // not a folder
    // The explicit length 8 keeps the embedded NUL and the `b` after it. A C call would stop at
    // the NUL and look at `/tmp/a`, a different path.
    EXPECT_EQ(probe_path_resolution(fs::path(std::string("/tmp/a\0b", 8))),
              PathResolution::Unknown);
    // The link itself exists but its target does not; `Missing` shows that the probe follows
    // links.
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    EXPECT_EQ(probe_path_resolution(dir / "dangling"), PathResolution::Missing);
    fs::remove_all(dir);
    EXPECT_EQ(probe_path_resolution(file), PathResolution::Missing);
}

// A folder without search permission: probed by an unprivileged child process,
// since the tests may run as root.
TEST(MediaReference, ProbeBehindClosedFolderIsUnknown) {
    base::test_support::TempDir tmp("vantrel-closed");
    const fs::path& dir = tmp.path();
    std::ofstream(dir / "clip.mov") << "x";
    // Mode 0700 gives search permission to the owner alone, so an unprivileged child under another
    // user id cannot reach `clip.mov`.
    ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit code: 0 for the expected answer, 1 for another, 3 when it
    // could not give up root, 4 when the folder is still open to it. `_exit` runs no destructors
    // or exit handlers, so the child's copy of `tmp` is not destroyed while the parent still uses
    // the folder.
    if (child == 0) {
        // The group goes first, as `setgid` to another group needs the rights that `setuid` gives
        // away.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        // A run without root keeps its user id, still owns the folder and normally ends here, so
        // the parent skips the test.
        if (access(dir.c_str(), X_OK) == 0) _exit(4);  // still allowed: nothing to check
        _exit(probe_path_resolution(dir / "clip.mov") == PathResolution::Unknown ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal has no exit code, so this must hold before `WEXITSTATUS` is read.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 4) GTEST_SKIP() << "search permission cannot be withheld here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(MediaFormats, SupportedExtensions) {
    for (const char* yes : {"MOV", "Mp4", "WEBP", "mkv", "jpeg", "m4v", "mpg"}) {
        EXPECT_TRUE(is_supported_media_extension(yes)) << yes;
    }
    // `mov ` has four characters and gets past the length check, then fails the comparison because
    // nothing trims it. `mpeg4` and the five-byte `MOV\xC3\xA9` are turned away by length alone.
    for (const char* no : {"mp3", "gif", "tif", "mov ", "", "mpeg4", "MOV\xC3\xA9"}) {
        EXPECT_FALSE(is_supported_media_extension(no)) << no;
    }
}

}  // namespace
}  // namespace vantrel::core::app
