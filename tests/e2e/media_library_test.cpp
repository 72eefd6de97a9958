// The media library through the real program: a folder of mixed clips dropped
// on the window fills the Sources list with thumbnails (a broken file gets
// none), each clip is decoded once and the pictures are kept on disk for the
// next start, which decodes only what the cache could not hold; a clip dragged
// from the list onto an empty cell plays when launched; a huge folder stops at
// the scan's limits while the window goes on answering. Screenshots are kept
// in VANTREL_KEEP_SCREENSHOTS when it names a folder.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "library_drag.h"
#include "media_folders.h"
#include "show_harness.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Pixels of strong colour (testsrc2's bars, the drawn boxes) in the dock's
// part of the window: thumbnails bring them, text and chrome do not.
long colourful_pixels(const Image& shot) {
    long n = 0;
    for (int y = shot.height / 2; y < shot.height; ++y)
        for (int x = 0; x < shot.width / 2; ++x) {
            const Rgb c = shot.at(x, y);
            const int hi = std::max({c.r, c.g, c.b}), lo = std::min({c.r, c.g, c.b});
            n += hi - lo > 120;
        }
    return n;
}

// The summed counts of one perf key over every summary the log holds.
uint64_t perf_count(const std::string& log, const std::string& key) {
    const std::regex line("perf " + std::regex_replace(key, std::regex(R"(\.)"), R"(\.)") +
                          R"(: count=(\d+))");
    uint64_t total = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
         ++it)
        total += std::stoull((*it)[1].str());
    return total;
}

uint64_t decodes_logged(const std::string& log) {
    return perf_count(log, "browser_thumbnail.decode");
}
uint64_t cache_hits_logged(const std::string& log) {
    return perf_count(log, "browser_thumbnail.persistent_cache_hit");
}

std::string log_tail(const ShowRun& run) {
    const std::string log = run.log();
    return log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
}

fs::path thumbnail_cache_of(const fs::path& home) {
    return home / "cache" / "vantrel" / "thumbnail-cache";
}

// What the cache folder holds against what its index names: every picture
// is named, every name has its picture, and nothing else lies there.
struct CacheContents {
    size_t entries = 0;
    std::set<std::string> named, pictures, others;
};
CacheContents cache_contents(const fs::path& cache) {
    CacheContents out;
    std::ifstream in(cache / "index.json");
    const auto index = nlohmann::json::parse(in, nullptr, false);
    if (index.is_object() && index.value("version", 0) == 8 && index["entries"].is_array()) {
        out.entries = index["entries"].size();
        for (const auto& e : index["entries"]) out.named.insert(e.value("image_file", ""));
    }
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(cache / "images", ec))
        out.pictures.insert(e.path().filename().string());
    for (const auto& e : fs::directory_iterator(cache, ec))
        if (const auto name = e.path().filename().string();
            name != "index.json" && name != "images")
            out.others.insert(name);
    return out;
}

// A home of the test's own that outlives one run, so a second start finds what
// the first one left in its cache folder.
struct TestHome {
    fs::path dir;
    TestHome() {
        char name[] = "/tmp/vantrel-e2e-library-XXXXXX";
        if (mkdtemp(name)) dir = name;
        write_test_settings(dir / "data", true);
    }
    ~TestHome() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Waits until every one of `expected` paths was served, from the cache or by
// a decode, and a little longer so a second decode would show.
void wait_served(const ShowRun& run, uint64_t expected) {
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (decodes_logged(run.log()) + cache_hits_logged(run.log()) < expected &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(250ms);
    std::this_thread::sleep_for(1500ms);
}

TEST(MediaLibrary, ADroppedFolderFillsTheListWithThumbnailsDecodedOnce) {
    const fs::path work =
        fs::temp_directory_path() / fmt::format("vantrel-library-e2e-{}", ::getpid());
    fs::remove_all(work);
    const fs::path folder = mixed_folder(work / "media", 40);

    ShowRun run({"--perf-log", "--perf-interval", "500"});
    ASSERT_TRUE(run.started()) << "no private display";
    const std::string control = run.control_window();
    ASSERT_FALSE(control.empty()) << run.log();
    const Image before = run.wait_for(control, [](const Image& i) { return !i.empty(); });
    ShowRun::keep(before, "library-before.png");
    const long baseline = colourful_pixels(before);

    run.spawn_beside({VANTREL_DRAG_SOURCE, folder.string()});
    const std::string source = run.find_window("^vantrel-drag-source$", 30s);
    ASSERT_FALSE(source.empty());
    run.drag(source, 60, 60, control, before.width / 4, before.height * 3 / 4);

    // Regular rows show 96 × 54 pictures: several of them are far more colour
    // than the empty dock had.
    const Image listed = run.wait_for(
        control, [&](const Image& i) { return colourful_pixels(i) > baseline + 4 * 96 * 54 / 2; },
        60s);
    ShowRun::keep(listed, "library-listed.png");
    EXPECT_GT(colourful_pixels(listed), baseline + 4 * 96 * 54 / 2)
        << "no thumbnails appeared in the Sources list\n"
        << run.log().substr(run.log().size() > 4000 ? run.log().size() - 4000 : 0);

    // Every listed clip is decoded once: 40 clips, the broken one and the
    // non-UTF-8 one (the list shows at most a batch of 64 at a time).
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (decodes_logged(run.log()) < 42 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(250ms);
    std::this_thread::sleep_for(1500ms);  // a later summary would show a second decode
    EXPECT_EQ(decodes_logged(run.log()), 42u);

    // The clean exit writes what the background writer had not yet written
    // and then ends: the cache on disk names every picture it made.
    run.key(control, "alt+F4");
    EXPECT_EQ(run.wait_exit(30s), std::optional<int>(0)) << log_tail(run);
    const auto cache = cache_contents(thumbnail_cache_of(run.home()));
    EXPECT_TRUE(fs::exists(thumbnail_cache_of(run.home()) / "index.json")) << log_tail(run);
    EXPECT_GE(cache.entries, 30u) << "the H.264, HEVC and PNG clips all have pictures";
    EXPECT_EQ(cache.named, cache.pictures);
    fs::remove_all(work);
}

// Quit and start again: the list fills from the cache on disk, decoding only
// what has no picture there (the broken file, the clips no decoder here
// opens, the name the index cannot hold as text), and after both runs the
// folder holds only what its index names.
TEST(MediaLibrary, ASecondStartTakesThumbnailsFromTheCacheWithoutDecodingThem) {
    const fs::path work =
        fs::temp_directory_path() / fmt::format("vantrel-library-warm-e2e-{}", ::getpid());
    fs::remove_all(work);
    const fs::path folder = mixed_folder(work / "media", 40);
    TestHome home;
    const fs::path cache_dir = thumbnail_cache_of(home.dir);
    CacheContents first;
    {
        ShowRun run({"--perf-log", "--perf-interval", "500"}, home.dir);
        ASSERT_TRUE(run.started()) << "no private display";
        const std::string control = run.control_window();
        ASSERT_FALSE(control.empty()) << run.log();
        const Image before = run.wait_for(control, [](const Image& i) { return !i.empty(); });
        ASSERT_TRUE(drop_folder(run, control, before, folder));
        wait_served(run, 42);
        EXPECT_EQ(decodes_logged(run.log()), 42u);
        EXPECT_EQ(cache_hits_logged(run.log()), 0u);
        run.key(control, "alt+F4");
        ASSERT_EQ(run.wait_exit(30s), std::optional<int>(0)) << log_tail(run);
        first = cache_contents(cache_dir);
        ASSERT_GE(first.entries, 30u) << log_tail(run);
    }
    ShowRun run({"--perf-log", "--perf-interval", "500"}, home.dir);
    ASSERT_TRUE(run.started());
    const std::string control = run.control_window();
    ASSERT_FALSE(control.empty()) << run.log();
    const Image before = run.wait_for(control, [](const Image& i) { return !i.empty(); });
    const long baseline = colourful_pixels(before);
    ASSERT_TRUE(drop_folder(run, control, before, folder));
    const Image listed = run.wait_for(
        control, [&](const Image& i) { return colourful_pixels(i) > baseline + 4 * 96 * 54 / 2; },
        60s);
    ShowRun::keep(listed, "library-warm-listed.png");
    EXPECT_GT(colourful_pixels(listed), baseline + 4 * 96 * 54 / 2) << log_tail(run);
    wait_served(run, 42);
    EXPECT_EQ(cache_hits_logged(run.log()), first.entries) << log_tail(run);
    EXPECT_EQ(decodes_logged(run.log()), 42u - first.entries) << log_tail(run);

    run.key(control, "alt+F4");
    EXPECT_EQ(run.wait_exit(30s), std::optional<int>(0)) << log_tail(run);
    const auto second = cache_contents(cache_dir);
    EXPECT_EQ(second.entries, first.entries);
    EXPECT_EQ(second.named, first.named);
    EXPECT_EQ(second.named, second.pictures);
    EXPECT_TRUE(second.others.empty()) << fmt::format("{}", fmt::join(second.others, ", "));
    fs::remove_all(work);
}

// A clip dragged by its thumbnail from the Sources list onto an empty cell of
// the matrix takes the cell; the cell's Play puts it on the output.
TEST(MediaLibrary, AClipDraggedFromTheListOntoAnEmptyCellPlaysWhenLaunched) {
    const fs::path work =
        fs::temp_directory_path() / fmt::format("vantrel-library-drag-e2e-{}", ::getpid());
    fs::remove_all(work);
    fs::create_directories(work / "media");
    ASSERT_TRUE(
        ffmpeg("-f lavfi -i color=c=0x1030e0:size=320x180:rate=25:d=4 -pix_fmt yuv420p "
               "-c:v libx264 -preset ultrafast",
               work / "media" / "blue.mp4"));

    ShowRun run({"--open-output"});
    ASSERT_TRUE(run.started()) << "no private display";
    const std::string control = run.control_window(), output = run.output_window();
    ASSERT_FALSE(control.empty() || output.empty()) << run.log();
    run.side_by_side(control, output);
    const Image before =
        run.wait_for(control, [](const Image& i) { return top_row_cell(i, 1).has_value(); });
    const auto cell = top_row_cell(before, 1);
    ASSERT_TRUE(cell.has_value()) << "no clip matrix on the control window";
    EXPECT_FALSE(looks_blue(run.grab(output).mean(0.3, 0.3, 0.7, 0.7)));

    ASSERT_TRUE(drop_folder(run, control, before, work / "media"));
    std::optional<std::array<int, 4>> thumb;
    const Image listed = run.wait_for(
        control,
        [&](const Image& i) { return (thumb = dock_bounds_of(i, looks_blue)).has_value(); }, 60s);
    ShowRun::keep(listed, "library-drag-listed.png");
    ASSERT_TRUE(thumb.has_value()) << "the clip's thumbnail never showed\n" << log_tail(run);

    drag_within(run, control, {((*thumb)[0] + (*thumb)[2]) / 2, ((*thumb)[1] + (*thumb)[3]) / 2},
                *cell);
    std::optional<std::pair<int, int>> play;
    const Image dropped = run.wait_for(control, [&](const Image& i) {
        return (play = picture_cell_play_button(i, 1)).has_value();
    });
    ShowRun::keep(dropped, "library-drag-dropped.png");
    ASSERT_TRUE(play.has_value()) << "the drop did not land in the cell\n" << log_tail(run);
    // The cell shows the clip's picture, as the list does.
    const auto blue_in_cell = [](const Image& i) { return cell_picture_pixels(i, 1, looks_blue); };
    const Image pictured =
        run.wait_for(control, [&](const Image& i) { return blue_in_cell(i) > 2000; });
    ShowRun::keep(pictured, "library-drag-cell-picture.png");
    EXPECT_GT(blue_in_cell(pictured), 2000) << "the cell shows no picture of the clip";
    run.click(control, play->first, play->second);
    const Image shown = run.wait_for(
        output, [](const Image& i) { return looks_blue(i.mean(0.3, 0.3, 0.7, 0.7)); }, 30s);
    ShowRun::keep(shown, "library-drag-output.png");
    EXPECT_TRUE(looks_blue(shown.mean(0.3, 0.3, 0.7, 0.7)))
        << to_string(shown.mean(0.3, 0.3, 0.7, 0.7)) << "\n"
        << log_tail(run);
    run.key(control, "alt+F4");
    EXPECT_EQ(run.wait_exit(30s), std::optional<int>(0)) << log_tail(run);
    fs::remove_all(work);
}

// A folder of 5,000 pictures: the scan keeps the first 512 and says the list is
// partial, and the window answers input while the folder is listed and its
// thumbnails are made.
TEST(MediaLibrary, AHugeFolderStopsAtTheScanLimitsWhileTheWindowAnswers) {
    const fs::path work =
        fs::temp_directory_path() / fmt::format("vantrel-library-huge-e2e-{}", ::getpid());
    fs::remove_all(work);
    const fs::path folder = linked_pictures_folder(work / "huge", 5000);

    TestHome home;
    ShowRun run({"--perf-log", "--perf-interval", "500"}, home.dir,
                {"VANTREL_LOG=info,vantrel_ui::app::media_browser=debug"});
    ASSERT_TRUE(run.started()) << "no private display";
    const std::string control = run.control_window();
    ASSERT_FALSE(control.empty()) << run.log();
    const Image before = run.wait_for(control, [](const Image& i) { return !i.empty(); });
    const long baseline = colourful_pixels(before);
    const size_t log_before = run.log().size();
    ASSERT_TRUE(drop_folder(run, control, before, folder));

    // While the list fills, the operator turns the list: the wheel is handled
    // and the rows move.
    const auto listed = run.wait_for_log_line("Folder scan listed: ", log_before, 60s);
    ASSERT_TRUE(listed.has_value()) << log_tail(run);
    EXPECT_NE(listed->find("512 clips in " + folder.string() + " (showing first results)"),
              std::string::npos)
        << *listed;
    const Image first = run.wait_for(
        control, [&](const Image& i) { return colourful_pixels(i) > baseline + 4 * 96 * 54 / 2; },
        60s);
    ShowRun::keep(first, "library-huge-listed.png");
    run.scroll(control, first.width / 4, first.height * 3 / 4, 30);
    const Image turned = run.wait_for(
        control, [&](const Image& i) { return i.changed_share(first, 0, 0.5, 0.5, 1) > 0.01; },
        30s);
    ShowRun::keep(turned, "library-huge-scrolled.png");
    EXPECT_GT(turned.changed_share(first, 0, 0.5, 0.5, 1), 0.01) << "the list did not move";

    run.key(control, "alt+F4");
    EXPECT_EQ(run.wait_exit(30s), std::optional<int>(0)) << log_tail(run);
    fs::remove_all(work);
}

}  // namespace
}  // namespace vantrel::e2e
