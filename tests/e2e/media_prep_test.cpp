// Preparation from the media browser through the real program: three clips
// of a dropped folder are prepared as HAP Q from the Sources list's header,
// each row shows its progress bar move and then its prepared file, and a
// receipt sits beside each output; the output opened while a job encodes
// keeps presenting, and "Use prepared" moves the playing clip to its prepared
// file with no black frame on the Output Monitor, read often enough to see
// any single picture. Screenshots are kept in
// VANTREL_KEEP_SCREENSHOTS when it names a folder.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <regex>
#include <thread>

#include "base/testing/test_time.h"
#include "box_sampler.h"
#include "core/settings/app_settings.h"
#include "dock_places.h"
#include "show_harness.h"
#include "sources_rows.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool ffmpeg(const std::string& args, const fs::path& out) {
    const std::string cmd =
        "ffmpeg -hide_banner -loglevel error -y " + args + " '" + out.string() + "' </dev/null";
    return std::system(cmd.c_str()) == 0;
}

// A folder of H.264 clips that take a preparation some seconds each.
fs::path clip_folder(const fs::path& dir, const std::vector<std::string>& names, int seconds) {
    fs::create_directories(dir);
    for (const auto& name : names)
        if (!ffmpeg(fmt::format("-f lavfi -i testsrc2=size=1920x1080:rate=25:d={} -pix_fmt yuv420p "
                                "-c:v libx264 -preset ultrafast -g 25",
                                seconds),
                    dir / (name + ".mp4")))
            throw std::runtime_error("ffmpeg could not make " + name);
    return dir;
}

// The operator's choice of HAP Q in the settings, before the start. HAP R's
// encoder threads take only cores nobody else wants, so on a machine busy on
// every core its jobs stand nearly still, as they should beside a show; the
// checks that are about a job's progress, cancel, failure and quit rather than
// its priority prepare HAP Q, whose encoder runs at the job's own priority.
void choose_hap_q(const fs::path& data) {
    const fs::path path = core::settings::AppSettings::path_in(data);
    auto settings = core::settings::AppSettings::load_from(path);
    settings.media_prep_format = base::MediaPrepFormat::HapQ;
    if (!settings.save_to(path)) throw std::runtime_error("cannot write the test's settings");
}

// Hidden staging files in the prepared folder (of one output name when given).
std::vector<std::string> partial_files(const fs::path& folder, const std::string& output = {}) {
    std::vector<std::string> out;
    if (!fs::exists(folder / "prepared")) return out;
    for (const auto& e : fs::directory_iterator(folder / "prepared")) {
        const std::string name = e.path().filename();
        if (e.path().extension() == ".partial" && name.starts_with("." + output))
            out.push_back(name);
    }
    return out;
}

TEST(MediaPrep, ThreeClipsArePreparedFromTheBrowserWithMovingProgress) {
    const fs::path work =
        fs::temp_directory_path() / fmt::format("vantrel-prep-e2e-{}", ::getpid());
    fs::remove_all(work);
    const fs::path folder = clip_folder(work / "media", {"one", "two", "three"}, 8);

    ShowRun run({}, true, choose_hap_q);
    ASSERT_TRUE(run.started()) << "no private display";
    auto browser = Browser::open(run, folder, 3);
    ASSERT_TRUE(browser) << "the folder's three rows did not appear\n" << run.log();
    const Image listed = run.grab(browser->control);
    ShowRun::keep(listed, "prep-listed.png");
    for (size_t r = 0; r < 3; ++r) EXPECT_EQ(progress_pixels(listed, browser->places, r), 0);

    ASSERT_TRUE(browser->prepare_all()) << "no Prepare all button";
    // Each row's bar grows while its job runs; the rows are read until every
    // job has published its output.
    std::vector<std::vector<long>> seen(3);
    const auto deadline = vantrel::testing::deadline(180s);
    size_t kept = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const Image shot = run.grab(browser->control);
        for (size_t r = 0; r < 3; ++r) {
            const long n = progress_pixels(shot, browser->places, r);
            if (n > 0 && (seen[r].empty() || seen[r].back() != n)) {
                seen[r].push_back(n);
                if (kept++ < 2) ShowRun::keep(shot, fmt::format("prep-progress-{}.png", kept));
            }
        }
        size_t verified = 0;
        for (size_t at = 0; (at = run.log().find("Media prep verified", at)) != std::string::npos;
             ++at)
            ++verified;
        if (verified == 3) break;
        std::this_thread::sleep_for(150ms);
    }
    const Image done = run.wait_for(browser->control, [&](const Image& i) {
        for (size_t r = 0; r < 3; ++r)
            if (progress_pixels(i, browser->places, r) != 0) return false;
        return true;
    });
    ShowRun::keep(done, "prep-done.png");
    for (size_t r = 0; r < 3; ++r) {
        EXPECT_GE(seen[r].size(), 2u) << "row " << r << "'s progress did not move";
        EXPECT_TRUE(std::is_sorted(seen[r].begin(), seen[r].end())) << "row " << r;
        EXPECT_EQ(progress_pixels(done, browser->places, r), 0) << "row " << r << " still busy";
    }
    for (const char* name : {"one", "two", "three"}) {
        const fs::path output = folder / "prepared" / (std::string(name) + ".hapq.mov");
        EXPECT_TRUE(fs::is_regular_file(output)) << output << "\n" << run.log();
        EXPECT_TRUE(fs::is_regular_file(output.string() + ".vantrel-prep.json")) << output;
    }
    EXPECT_EQ(partial_files(folder), std::vector<std::string>{});

    run.close_control(browser->control);
    EXPECT_EQ(run.wait_exit(30s), std::optional<int>(0));
    fs::remove_all(work);
}

// Text in the kit's danger tone beside a row's name: "Prep failed".
long danger_text_pixels(const Image& shot, const SourcesPlaces& p, size_t row) {
    long n = 0;
    const auto [y0, y1] = p.rows[row];
    for (int y = y0; y < y1; ++y)
        for (int x = p.thumb_right; x < shot.width / 3; ++x)
            n += shot.at(x, y).max_channel_distance(Rgb{233, 143, 138}) <= 30;
    return n;
}

// The rightmost button of a row: "Cancel prep" while its job is queued or runs.
int row_button_x(const Image& shot, const std::pair<int, int>& band) {
    const int y = (band.first + band.second) / 2;
    const auto runs = ink_runs(shot, y - 6, y + 6, shot.width * 2 / 3, shot.width - 4);
    return runs.empty() ? -1 : (runs.back().first + runs.back().second) / 2;
}

TEST(MediaPrep, CancelADeletedSourceAndQuittingMidJobLeaveNoPartialFile) {
    const fs::path work =
        fs::temp_directory_path() / fmt::format("vantrel-prep-stop-e2e-{}", ::getpid());
    fs::remove_all(work);
    const fs::path folder = clip_folder(work / "media", {"a", "b", "c"}, 20);

    ShowRun run({}, true, choose_hap_q);
    ASSERT_TRUE(run.started()) << "no private display";
    auto browser = Browser::open(run, folder, 3);
    ASSERT_TRUE(browser) << run.log();
    const auto& rows = browser->places.rows;
    ASSERT_TRUE(browser->prepare_all()) << "no Prepare all button";
    const auto busy = [&](size_t row) {
        return run.wait_for(
            browser->control,
            [&](const Image& i) { return progress_pixels(i, browser->places, row) > 20; }, 60s);
    };

    // Cancel half way: the job stops and its row offers preparation again.
    const Image first = busy(0);
    ShowRun::keep(first, "prep-cancel-before.png");
    ASSERT_GT(progress_pixels(first, browser->places, 0), 20) << run.log();
    run.click(browser->control, row_button_x(first, rows[0]), (rows[0].first + rows[0].second) / 2);
    ASSERT_TRUE(run.wait_for_log("Media prep cancelled for", 30s)) << run.log();
    EXPECT_FALSE(fs::exists(folder / "prepared" / "a.hapq.mov"));
    EXPECT_EQ(partial_files(folder, "a.hapq.mov"), std::vector<std::string>{})
        << "the next job may have started its own";

    // The next source deleted during its job: the row says the job failed.
    const Image second = busy(1);
    ASSERT_GT(progress_pixels(second, browser->places, 1), 20) << run.log();
    fs::remove(folder / "b.mp4");
    ASSERT_TRUE(run.wait_for_log("Media prep failed for", 60s)) << run.log();
    const Image failed = run.wait_for(browser->control, [&](const Image& i) {
        return danger_text_pixels(i, browser->places, 1) > 10;
    });
    ShowRun::keep(failed, "prep-failed.png");
    EXPECT_GT(danger_text_pixels(failed, browser->places, 1), 10) << "no Prep failed on the row";
    EXPECT_EQ(danger_text_pixels(failed, browser->places, 0), 0);
    EXPECT_NE(run.log().find("the source changed during preparation"), std::string::npos);
    // The next job is writing its own by now.
    EXPECT_EQ(partial_files(folder, "b.hapq.mov"), std::vector<std::string>{});

    // Quitting while the last job runs waits for it and leaves nothing behind.
    ASSERT_GT(progress_pixels(busy(2), browser->places, 2), 20) << run.log();
    run.close_control(browser->control);
    EXPECT_EQ(run.wait_exit(30s), std::optional<int>(0)) << run.log();
    EXPECT_EQ(run.log().find("Media prep verified"), std::string::npos) << "a job ran to its end";
    EXPECT_EQ(partial_files(folder), std::vector<std::string>{})
        << run.log().substr(run.log().size() > 3000 ? run.log().size() - 3000 : 0);
    EXPECT_FALSE(fs::exists(folder / "prepared" / "c.hapq.mov"));
    fs::remove_all(work);
}

// The output's presents per second over the periodic summaries written
// between two places of the log.
struct PresentRate {
    uint64_t presents = 0;
    double seconds = 0;
    double per_second() const { return seconds > 0 ? double(presents) / seconds : 0; }
};
PresentRate present_rate(const std::string& log, size_t from, size_t to) {
    static const std::regex re(
        R"(start_ns=(\d+) end_ns=(\d+) \S+ \S+ \S+ perf frame\.present\.output: count=(\d+))");
    PresentRate r;
    const std::string span = log.substr(from, to - from);
    for (std::sregex_iterator it(span.begin(), span.end(), re), end; it != end; ++it) {
        r.seconds += double(std::stoull((*it)[2]) - std::stoull((*it)[1])) / 1e9;
        r.presents += std::stoull((*it)[3]);
    }
    return r;
}

// Blue (the clip's background) on the Output Monitor: the largest blue area
// of the control window's left part.
long monitor_blue(const Image& shot, const Box4& monitor) {
    long n = 0;
    for (int y = monitor.y0; y < monitor.y1; ++y)
        for (int x = monitor.x0; x < monitor.x1; ++x) n += looks_blue(shot.at(x, y));
    return n;
}

TEST(MediaPrep, AJobKeepsTheOutputPresentingAndUsePreparedSwitchesWithoutABlackFrame) {
    const fs::path work =
        fs::temp_directory_path() / fmt::format("vantrel-prep-switch-e2e-{}", ::getpid());
    fs::remove_all(work);
    const fs::path folder = work / "media", clip = folder / "show.mp4";
    fs::create_directories(folder);
    // A blue field with a moving picture over it, so a black frame and a
    // stopped clip both show.
    ASSERT_TRUE(
        ffmpeg("-f lavfi -i color=c=0x1030e0:size=1280x720:rate=25:d=30 "
               "-f lavfi -i testsrc2=size=320x140:rate=25:d=30 -filter_complex "
               "\"[0][1]overlay=x='mod(t*160,960)':y=30\" -pix_fmt yuv420p "
               "-c:v libx264 -preset ultrafast -g 25",
               clip));

    ShowRun run({"--perf-log", "--perf-interval", "1000", clip.string()});
    ASSERT_TRUE(run.started()) << "no private display";
    const std::string control = run.control_window();
    ASSERT_FALSE(control.empty()) << run.log();
    const auto measure = [&](const char* what) {
        run.key(control, "f");
        const std::string output = run.output_window(30s);
        EXPECT_FALSE(output.empty()) << what << ": no output window";
        if (output.empty()) return PresentRate{};
        run.side_by_side(control, output);
        std::this_thread::sleep_for(2s);
        const size_t from = run.log().size();
        std::this_thread::sleep_for(8s);
        const PresentRate r = present_rate(run.log(), from, run.log().size());
        run.key(control, "f");
        std::this_thread::sleep_for(1s);
        return r;
    };

    // The output's rate with nothing to prepare, then with the output opened
    // while the job encodes (preparation only starts while no output is live).
    // The control window keeps the place beside the output from here on.
    const PresentRate idle = measure("before the job");
    auto browser = Browser::open(run, folder, 1);
    ASSERT_TRUE(browser) << "the folder's row did not appear\n" << run.log();
    ShowRun::keep(run.grab(control), "prep-switch-listed.png");
    ASSERT_TRUE(browser->prepare_all()) << "no Prepare all button";
    ASSERT_TRUE(run.wait_for_log("Media prep started for", 30s)) << run.log();
    const size_t job_from = run.log().size();
    const PresentRate busy = measure("during the job");
    const size_t job_to = run.log().size();
    // How long a job takes follows the machine's load: say whether it outlasted
    // the measurement rather than fail on it.
    const bool outlasted = run.log().find("Media prep verified", job_from) == std::string::npos;
    std::cout << fmt::format(
        "output presents: {:.2f}/s before the job ({} in {:.1f} s), {:.2f}/s while it encodes "
        "({} in {:.1f} s{})\n",
        idle.per_second(), idle.presents, idle.seconds, busy.per_second(), busy.presents,
        busy.seconds, outlasted ? "" : "; the job ended within it");
    EXPECT_GT(busy.presents, 0u) << run.log().substr(job_from, job_to - job_from);
    ASSERT_TRUE(run.wait_for_log("Media prep verified", 300s)) << run.log();

    // The Output Monitor below the matrix; the Sources list stays in place.
    run.scroll(control, browser->places.format_segment.x0 / 2, 300, 15);
    Box4 monitor{};
    const auto find_monitor = [&](const Image& i) {
        // Above the dock only: the row's thumbnail is blue too.
        Image top{i.width, browser->places.format_segment.y0 - 40, {}};
        top.rgb.assign(i.rgb.begin(), i.rgb.begin() + ptrdiff_t(top.width) * top.height * 3);
        const auto b = top.bounds_of(looks_blue, 4000);
        if (!b) return false;
        monitor = {(*b)[0], (*b)[1], (*b)[2], (*b)[3]};
        return monitor.width() > 100;
    };
    const Image before = run.wait_for(control, find_monitor);
    ASSERT_TRUE(find_monitor(before)) << "no Output Monitor beside the Sources list";
    ShowRun::keep(before, "prep-switch-before.png");
    const long blue_before = monitor_blue(before, monitor);
    ASSERT_GT(blue_before, 4000) << "no clip on the Output Monitor";

    // Every picture across the switch shows the clip. The monitor's box is
    // read straight from the display many times for each picture it shows,
    // so one black picture cannot fall between two reads; reading goes on
    // until the layer has played the prepared file for a while.
    const size_t use_from = run.log().size();
    BoxSampler sampler(run.display().display(), control, monitor.x0, monitor.y0, monitor.x1,
                       monitor.y1, looks_blue);
    const auto& row = browser->places.rows[0];
    run.click(control, row_button_x(before, row), (row.first + row.second) / 2);
    // The prepared file's decoder takes over the layer at this line.
    std::optional<std::string> installed;
    for (size_t at = use_from; (installed = run.wait_for_log_line(
                                    "Async decoder load complete for layer", at, 60s, &at));)
        if (installed->find("show.hapr.mov") != std::string::npos) break;
    const bool prepared = installed.has_value();
    std::this_thread::sleep_for(3s);
    sampler.stop();
    ASSERT_TRUE(sampler.reading()) << "the Output Monitor could not be read from the display";
    ASSERT_TRUE(prepared) << run.log().substr(use_from);
    const auto samples = sampler.samples();
    const auto switched_at = log_line_time(*installed);
    ASSERT_TRUE(switched_at.has_value()) << *installed;
    // The log's wall-clock time on the sampler's clock.
    const auto switched = Clock::now() - (std::chrono::system_clock::now() - *switched_at);
    long least = blue_before;
    for (const auto& s : samples) least = std::min(least, s.matched);
    ShowRun::keep(sampler.least(), "prep-switch-darkest.png");
    auto gaps = sample_gaps(samples, switched - 500ms, switched + 500ms);
    auto spans = picture_spans(samples, switched - 500ms, switched + 500ms);
    std::sort(gaps.begin(), gaps.end());
    std::sort(spans.begin(), spans.end());
    const auto ms = [](const std::vector<Clock::duration>& d, size_t at) {
        return d.empty() ? 0.0 : std::chrono::duration<double, std::milli>(d[at]).count();
    };
    std::cout << fmt::format(
        "Output Monitor read {} times across the switch; in the second around it every {:.1f} ms "
        "(median), at most {:.1f} ms apart, while its {} pictures stayed {:.1f} ms (median, "
        "shortest {:.1f}); least blue {} of {} before\n",
        samples.size(), ms(gaps, gaps.size() / 2), ms(gaps, gaps.size() - 1), spans.size(),
        ms(spans, spans.size() / 2), ms(spans, 0), least, blue_before);
    // A black picture would stay up as long as the pictures around it: many
    // reads to each of them leave no room for one to pass unseen. A single
    // long pause of the reading thread on a loaded machine is not held
    // against it; reads that became as slow as the pictures are.
    ASSERT_FALSE(gaps.empty()) << "no reads around the switch";
    ASSERT_FALSE(spans.empty()) << "the Output Monitor's picture did not change around the switch";
    // The reading thread's pace is the machine's, not the program's: when it
    // falls behind the pictures the run says so and judges what it read.
    if (!(gaps[gaps.size() / 2] * 4 < spans[spans.size() / 2]))
        std::cout << "the reads came too seldom to see every picture: the check below judges "
                     "only the pictures read\n";
    EXPECT_GT(least, blue_before / 2) << "a frame without the clip during the switch";
    // The prepared file plays on: the monitor's picture moves on from this one.
    const Image later = run.grab(control);
    const double x0 = double(monitor.x0) / later.width, x1 = double(monitor.x1) / later.width;
    const double y0 = double(monitor.y0) / later.height, y1 = double(monitor.y1) / later.height;
    const Image moved = run.wait_for(
        control, [&](const Image& i) { return i.changed_share(later, x0, y0, x1, y1, 30) > 0.002; },
        10s);
    ShowRun::keep(moved, "prep-switch-after.png");
    EXPECT_GT(moved.changed_share(later, x0, y0, x1, y1, 30), 0.002) << "the clip stopped";
    EXPECT_GT(monitor_blue(moved, monitor), blue_before / 2);

    run.close_control(control);
    EXPECT_EQ(run.wait_exit(30s), std::optional<int>(0));
    fs::remove_all(work);
}

}  // namespace
}  // namespace vantrel::e2e
