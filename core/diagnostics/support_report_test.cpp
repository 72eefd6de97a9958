/*
 * Exercises the export at both levels: with given secrets and directory, checking text, file name
 * and mode, and through the process-wide armed directory. That armed state outlives a test, so the
 * second test resets it at both ends.
 */
#include "core/diagnostics/support_report.h"

#include <gtest/gtest.h>

#include "core/diagnostics/crash_diagnostics.h"
#include "core/diagnostics/testing/record_fixture.h"

namespace vantrel::core::diagnostics {
namespace {

using base::test_support::read_file;
using base::test_support::TempDir;

TEST(SupportReport, WritesTheScrubbedTextPrivately) {
    TempDir dir;
    ExportSecrets secrets{"/home/alice", {"alice"}, {"mixbox"}};
    // Mixes private parts with ones a report needs: the relative source position, version, hash
    // and timestamp must come through, while the media path is replaced whole despite its blank.
    std::string report =
        "[panic] could not open /home/alice/Shows/Opening Night/intro.mov (at "
        "core/app/engine.rs:82:5)\n"
        "  v1.2.0 (abcdef012) \u00b7 linux x86_64 \u00b7 1797470926708ms\n"
        "connecting to Stage Cam\nalice@mixbox saw ndi://MIXBOX (Cam 2)";
    auto path = export_report_to(dir.path(), report, secrets);
    ASSERT_TRUE(path.has_value()) << path.error().text;
    EXPECT_EQ(*path, dir / "crash-report.txt");
    EXPECT_EQ(testing::mode_of(*path), 0600u);
    EXPECT_EQ(read_file(*path),
              "[panic] could not open <media>.mov (at core/app/engine.rs:82:5)\n"
              "  v1.2.0 (abcdef012) \u00b7 linux x86_64 \u00b7 1797470926708ms\n"
              "connecting to <live-source>\n<user>@<host> saw <uri>");
    // A second export replaces the first under the same name, leaving none of the longer text
    // behind.
    ASSERT_TRUE(export_report_to(dir.path(), "second", secrets).has_value());
    EXPECT_EQ(read_file(*path), "second");
}

TEST(SupportReport, NeedsAnArmedDirectory) {
    testing::reset_diagnostics_for_test();
    EXPECT_EQ(export_report("text"), std::nullopt);
    TempDir dir;
    arm_with(ArmInputs{dir.path(), false, "h"});
    auto path = export_report("plain words");
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(read_file(*path), "plain words");
    // A write that fails answers nothing, and what held the name stays.
    std::filesystem::remove(*path);
    // A directory with something in it cannot be replaced by a file, which forces the write to
    // fail.
    std::filesystem::create_directories(*path / "kept");
    EXPECT_EQ(export_report("plain words"), std::nullopt);
    EXPECT_TRUE(std::filesystem::is_directory(*path / "kept"));
    testing::reset_diagnostics_for_test();
}

}  // namespace
}  // namespace vantrel::core::diagnostics
