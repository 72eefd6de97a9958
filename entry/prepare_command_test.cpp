// Building the prepare command's plan and running its batch, without encoding.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "base/testing/temp_dir.h"
#include "entry/prepare_command.h"

namespace vantrel::entry {
namespace {

namespace fs = std::filesystem;
using base::MediaPrepPreset;
using base::test_support::TempDir;

// Writes a single byte, which is no real movie. Plans built on such files therefore rely on the
// extension and on the native-only probe finding no reason to refuse them.
void touch(const fs::path& p) {
    std::ofstream(p) << "x";
}

PrepareArgs args_for(std::vector<fs::path> inputs) {
    PrepareArgs a;
    a.inputs = std::move(inputs);
    return a;
}

TEST(PreparePlan, FoldersExpandInNameOrder) {
    TempDir dir;
    fs::create_directories(dir / "in" / "sub");
    touch(dir / "in" / "b.MP4");
    touch(dir / "in" / "a.mov");
    touch(dir / "in" / "notes.txt");
    touch(dir / "in" / "sub" / "c.mov");
    auto plan = prepare_plan_from_args(args_for({dir / "in"}));
    ASSERT_TRUE(plan.has_value()) << plan.error().alternate();
    ASSERT_EQ(plan->jobs.size(), 2u);
    EXPECT_EQ(plan->jobs[0].source, dir / "in" / "a.mov");
    EXPECT_EQ(plan->jobs[1].source, dir / "in" / "b.MP4");
    // With neither output option the result goes into a "prepared" folder beside the source, and
    // the default preset supplies the "hapr" part of the name.
    EXPECT_EQ(plan->jobs[0].output, dir / "in" / "prepared" / "a.hapr.mov");
    EXPECT_EQ(plan->jobs[0].preset, MediaPrepPreset::HapR);
}

// Each case trips one refusal and compares the full message, so it also proves which check
// answered first.
TEST(PreparePlan, RefusalsBeforeAnythingRuns) {
    TempDir dir;
    fs::create_directories(dir / "text");
    touch(dir / "text" / "readme.txt");
    fs::create_directories(dir / "two");
    touch(dir / "two" / "a.mov");
    touch(dir / "two" / "b.mov");
    fs::create_directories(dir / "x");
    fs::create_directories(dir / "y");
    touch(dir / "x" / "clip.mov");
    touch(dir / "y" / "clip.mov");
    struct Case {
        PrepareArgs args;
        std::string message;
    };
    // Takes the arguments by value and returns the edited copy, which lets each table row state
    // its change inline.
    auto with = [](PrepareArgs a, auto edit) {
        edit(a);
        return a;
    };
    // The bare names a.mov and b.mov need not exist, since those rows are refused before any path
    // is looked at. The folder "two" passes the first count as one input and fails the second with
    // two files. The last two rows reach the collision check by different routes: equal file names
    // sent to one output folder, and one source listed twice.
    const Case cases[] = {
        {args_for({}), "prepare requires at least one input"},
        {with(args_for({"a.mov"}), [](PrepareArgs& a) { a.output = "o.mov", a.output_dir = "d"; }),
         "--output and --output-dir cannot be used together"},
        {with(args_for({"a.mov", "b.mov"}), [](PrepareArgs& a) { a.output = "o.mov"; }),
         "--output can only be used with one input; use --output-dir for batch prep"},
        {with(args_for({dir / "two"}), [](PrepareArgs& a) { a.output = "o.mov"; }),
         "--output can only be used with one expanded input; use --output-dir for batch prep"},
        {args_for({dir / "text"}),
         "input directory contains no supported media files: " + (dir / "text").string()},
        {with(args_for({dir / "x" / "clip.mov", dir / "y" / "clip.mov"}),
              [&](PrepareArgs& a) { a.output_dir = dir / "out"; }),
         "multiple inputs would write the same prepared output: " +
             (dir / "out" / "clip.hapr.mov").string()},
        {args_for({dir / "x" / "clip.mov", dir / "x" / "clip.mov"}),
         "multiple inputs would write the same prepared output: " +
             (dir / "x" / "prepared" / "clip.hapr.mov").string()},
    };
    for (const Case& c : cases) {
        auto plan = prepare_plan_from_args(c.args);
        ASSERT_FALSE(plan.has_value()) << c.message;
        EXPECT_EQ(plan.error().message(), c.message);
    }
    // The other side of the expanded-count limit: folder x holds a single movie, so --output is
    // allowed and used exactly as given.
    auto one = prepare_plan_from_args(
        with(args_for({dir / "x"}), [](PrepareArgs& a) { a.output = "o.mov"; }));
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->jobs.at(0).output, "o.mov");
}

TEST(PrepareLines, ProgressWarningsAndResults) {
    using base::Duration;
    // 2.5 s of 10 s is a quarter. The padding in the expected text comes from the fixed field
    // widths.
    EXPECT_EQ(progress_line({Duration::from_secs(10), Duration::from_millis(2500)}),
              "\r   25.0%      2.50s");
    // An unknown total and a total of zero both leave out the percentage, so there is no division
    // by zero to print.
    EXPECT_EQ(progress_line({std::nullopt, Duration::from_millis(2500)}), "\r      2.50s");
    EXPECT_EQ(progress_line({Duration::zero(), Duration::from_millis(2500)}), "\r      2.50s");
    // A position past the total, 3 s of 1 s, is held at 100% while the time still shows the real 3
    // s.
    EXPECT_EQ(progress_line({Duration::from_secs(1), Duration::from_secs(3)}),
              "\r  100.0%      3.00s");

    EXPECT_EQ(output_extension_warning("a/b.avi"),
              "output path `a/b.avi` does not use the usual .mov extension for HAP");
    EXPECT_EQ(output_extension_warning("noext"),
              "output path `noext` does not use the usual .mov extension for HAP");
    // The upper-case extension shows that the comparison ignores case.
    EXPECT_EQ(output_extension_warning("b.QT"), std::nullopt);
    EXPECT_EQ(output_extension_warning("b.mov"), std::nullopt);

    MediaPrepJob job{"s.mov", "o.mov", false, MediaPrepPreset::HapR};
    // The same job is read back as three different kinds: the one its preset promises, another HAP
    // kind, and none at all.
    EXPECT_EQ(media_prep_result_message(job, base::MediaPrepKind::HapR),
              "Media prep: wrote o.mov (HAP R)");
    EXPECT_EQ(media_prep_result_message(job, base::MediaPrepKind::Hap),
              "Media prep warning: o.mov reads back as HAP, not HAP R");
    EXPECT_EQ(media_prep_result_message(job, std::nullopt),
              "Media prep warning: o.mov has no HAP tag the Library recognises");
}

// Replaces the real job with a lambda that records its calls, so only the loop's own rules are
// tested.
TEST(PrepareBatch, StopsAtTheFirstErrorOrCancellation) {
    std::vector<MediaPrepJob> jobs = {{"a.mov", "a.o", false, MediaPrepPreset::Hap},
                                      {"b.mov", "b.o", false, MediaPrepPreset::Hap},
                                      {"c.mov", "c.o", false, MediaPrepPreset::Hap}};
    struct Case {
        int fail_at;    // job index that fails, -1 none
        int cancel_at;  // job index during which the interrupt comes, -1 none
        // Sources in the order they were started; a job that fails or is interrupted is included.
        std::vector<std::string> ran;
        // An empty text means the batch must succeed.
        std::string error;
    };
    // In the second row job 1 returns an error and c.mov is never reached. In the third, job 1
    // cancels the token but itself returns success; the check ahead of c.mov then ends the batch
    // with the cancellation error.
    const Case cases[] = {{-1, -1, {"a.mov", "b.mov", "c.mov"}, ""},
                          {1, -1, {"a.mov", "b.mov"}, "b failed"},
                          {-1, 1, {"a.mov", "b.mov"}, "media prep was cancelled"}};
    for (const Case& c : cases) {
        char* buf = nullptr;
        size_t len = 0;
        // The stream allocates the buffer itself. Pointer and length are only dependable after a
        // flush or close, and the caller must free the buffer.
        std::FILE* out = open_memstream(&buf, &len);
        CancelToken cancel;
        std::vector<std::string> ran;
        auto r = run_prepare_jobs(
            jobs, cancel,
            [&](const MediaPrepJob& j, const CancelToken& t) -> base::Result<void> {
                ran.push_back(j.source.string());
                // The source was just appended, so the size less one is the index of the current
                // job: the second call gives 1.
                int i = int(ran.size()) - 1;
                if (i == c.cancel_at) t.cancel();
                if (i == c.fail_at) return base::fail("b failed");
                return {};
            },
            PrepareOutput{out, stderr});
        // Must come before `buf` and `len` are read.
        std::fclose(out);
        std::string printed(buf, len);
        std::free(buf);
        EXPECT_EQ(ran, c.ran);
        EXPECT_EQ(r.has_value(), c.error.empty());
        if (!r) {
            EXPECT_EQ(r.error().message(), c.error);
        }
        // Searching backwards from position 0 can match only at the start, so this tests a prefix.
        // Later batch lines differ between the cases and are not compared.
        EXPECT_EQ(printed.rfind("Media prep batch item 1/3: a.mov\n", 0), 0u) << printed;
    }
    // One job prints no batch line.
    char* buf = nullptr;
    size_t len = 0;
    std::FILE* out = open_memstream(&buf, &len);
    ASSERT_TRUE(run_prepare_jobs(
                    {jobs[0]}, CancelToken(), [](auto&, auto&) -> base::Result<void> { return {}; },
                    PrepareOutput{out, stderr})
                    .has_value());
    std::fclose(out);
    // The stream was closed above, so a length of zero really means that nothing was printed.
    EXPECT_EQ(len, 0u);
    std::free(buf);
}

TEST(PrepareDryRun, PrintsAndTouchesNothing) {
    TempDir dir;
    touch(dir / "clip.mov");
    auto a = args_for({dir / "clip.mov"});
    a.dry_run = true;
    // Differs from the default, so the "hapq" name and the HAP Q label below prove that the chosen
    // preset is carried through.
    a.preset = MediaPrepPreset::HapQ;
    auto plan = prepare_plan_from_args(a);
    ASSERT_TRUE(plan.has_value());
    char* buf = nullptr;
    size_t len = 0;
    std::FILE* out = open_memstream(&buf, &len);
    ASSERT_TRUE(run_prepare_plan(*plan, PrepareOutput{out, stderr}).has_value());
    std::fclose(out);
    // Compares the entire output, so an extra line would fail the test too.
    EXPECT_EQ(std::string(buf, len), "Media prep (dry run): " + (dir / "clip.mov").string() +
                                         " -> " + (dir / "prepared" / "clip.hapq.mov").string() +
                                         " (HAP Q)\n");
    std::free(buf);
    // The output folder would be the first trace of a real run.
    EXPECT_FALSE(fs::exists(dir / "prepared"));
}

}  // namespace
}  // namespace vantrel::entry
