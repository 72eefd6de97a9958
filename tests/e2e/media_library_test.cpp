// The media library through the real program: a folder of mixed clips dropped
// on the window fills the Sources list with thumbnails (a broken file gets
// none), each clip is decoded once and the pictures are kept on disk for the
// next start, which decodes only what the cache could not hold; a clip dragged
// from the list onto an empty cell plays when launched; "Play on" banks the
// clip once, and refuses an empty file with its reason; a dropped clip takes a live input's cell; a
// huge folder stops at the scan's limits while the window goes on answering. Screenshots are kept
// in VANTREL_KEEP_SCREENSHOTS when it names a folder.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "base/testing/test_time.h"
#include "library_drag.h"
#include "media_folders.h"
#include "screen_text.h"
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

// A cached picture, shrunk to 64 x 36 by ffmpeg; empty when it cannot be read.
Image cached_picture(const fs::path& png) {
    Image out;
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -i '" + png.string() +
                            "' -vf scale=64:36 -f rawvideo -pix_fmt rgb24 - </dev/null";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) return out;
    std::vector<uint8_t> rgb(64 * 36 * 3);
    const size_t got = std::fread(rgb.data(), 1, rgb.size(), pipe);
    ::pclose(pipe);
    if (got != rgb.size()) return out;
    out.width = 64, out.height = 36, out.rgb = std::move(rgb);
    return out;
}

// ffmpeg's colours of the clips' boxes.
Rgb named_colour(const std::string& name) {
    static const std::map<std::string, Rgb> colours = {
        {"red", {255, 0, 0}},      {"green", {0, 128, 0}},     {"blue", {0, 0, 255}},
        {"yellow", {255, 255, 0}}, {"magenta", {255, 0, 255}}, {"cyan", {0, 255, 255}},
        {"orange", {255, 165, 0}}};
    return colours.at(name);
}

// The index's entries by file name: the picture and the prep kind stored.
struct IndexedPicture {
    fs::path png;
    nlohmann::json media_prep;
};
std::map<std::string, IndexedPicture> indexed_pictures(const fs::path& cache) {
    std::map<std::string, IndexedPicture> out;
    std::ifstream in(cache / "index.json");
    const auto index = nlohmann::json::parse(in, nullptr, false);
    if (!index.is_object() || !index["entries"].is_array()) return out;
    for (const auto& e : index["entries"])
        out[fs::path(e.value("path", "")).filename().string()] = {
            cache / "images" / e.value("image_file", ""),
            e.contains("media_prep") ? e["media_prep"] : nlohmann::json()};
    return out;
}

// Every HAP clip's cached picture shows its box in its colour where the box
// is: the CPU decode of each variant gave the clip's own picture.
void expect_hap_pictures_show_their_boxes(const fs::path& cache, int count) {
    const auto pictures = indexed_pictures(cache);
    for (int i = 2; i < count; i += 4) {
        const std::string name = fmt::format("clip{:02}.mov", i);
        const auto it = pictures.find(name);
        ASSERT_NE(it, pictures.end()) << name << " (" << hap_variant(i) << ") has no picture";
        const Image picture = cached_picture(it->second.png);
        ASSERT_FALSE(picture.empty()) << name;
        const Rgb box = picture.mean(0.03, 0.06, 0.28, 0.5);
        EXPECT_LE(box.max_channel_distance(named_colour(box_colour(i))), 40)
            << name << " (" << hap_variant(i) << "): " << to_string(box) << " for "
            << box_colour(i);
    }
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
    const auto deadline = vantrel::testing::deadline(90s);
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
    const auto deadline = vantrel::testing::deadline(60s);
    while (decodes_logged(run.log()) < 42 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(250ms);
    std::this_thread::sleep_for(1500ms);  // a later summary would show a second decode
    EXPECT_EQ(decodes_logged(run.log()), 42u);

    // The clean exit writes what the background writer had not yet written
    // and then ends: the cache on disk names every picture it made.
    run.close_control(control);
    EXPECT_EQ(run.wait_exit(30s), std::optional<int>(0)) << log_tail(run);
    const auto cache = cache_contents(thumbnail_cache_of(run.home()));
    EXPECT_TRUE(fs::exists(thumbnail_cache_of(run.home()) / "index.json")) << log_tail(run);
    EXPECT_EQ(cache.entries, 40u) << "every clip has a picture, the HAP kinds too";
    EXPECT_EQ(cache.named, cache.pictures);
    expect_hap_pictures_show_their_boxes(thumbnail_cache_of(run.home()), 40);
    fs::remove_all(work);
}

// Quit and start again: the list fills from the cache on disk, decoding only
// what has no picture there (the broken file and the name the index cannot
// hold as text), and after both runs the folder holds only what its index
// names. Then an index that knows no prep kinds (as an older one wrote it):
// the third start probes the clips but decodes no more, and the kinds reach
// the index.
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
        run.close_control(control);
        ASSERT_EQ(run.wait_exit(30s), std::optional<int>(0)) << log_tail(run);
        first = cache_contents(cache_dir);
        ASSERT_EQ(first.entries, 40u) << log_tail(run);
    }
    // One warm start: served from the cache, two decodes, the list shows
    // pictures; returns the log.
    const auto warm_start = [&](const char* shot) {
        ShowRun run({"--perf-log", "--perf-interval", "500"}, home.dir);
        EXPECT_TRUE(run.started());
        const std::string control = run.control_window();
        EXPECT_FALSE(control.empty()) << run.log();
        const Image before = run.wait_for(control, [](const Image& i) { return !i.empty(); });
        const long baseline = colourful_pixels(before);
        EXPECT_TRUE(drop_folder(run, control, before, folder));
        const Image listed = run.wait_for(
            control,
            [&](const Image& i) { return colourful_pixels(i) > baseline + 4 * 96 * 54 / 2; }, 60s);
        ShowRun::keep(listed, shot);
        EXPECT_GT(colourful_pixels(listed), baseline + 4 * 96 * 54 / 2) << log_tail(run);
        wait_served(run, 42);
        EXPECT_EQ(cache_hits_logged(run.log()), 40u) << log_tail(run);
        EXPECT_EQ(decodes_logged(run.log()), 2u) << "only the broken file and the non-UTF-8 name\n"
                                                 << log_tail(run);
        run.close_control(control);
        EXPECT_EQ(run.wait_exit(30s), std::optional<int>(0)) << log_tail(run);
    };
    warm_start("library-warm-listed.png");
    const auto second = cache_contents(cache_dir);
    EXPECT_EQ(second.entries, first.entries);
    EXPECT_EQ(second.named, first.named);
    EXPECT_EQ(second.named, second.pictures);
    EXPECT_TRUE(second.others.empty()) << fmt::format("{}", fmt::join(second.others, ", "));

    {
        std::ifstream in(cache_dir / "index.json");
        auto index = nlohmann::json::parse(in);
        for (auto& e : index["entries"]) e.erase("media_prep");
        std::ofstream(cache_dir / "index.json", std::ios::trunc) << index.dump();
    }
    warm_start("library-unprobed-listed.png");
    const auto pictures = indexed_pictures(cache_dir);
    ASSERT_EQ(pictures.size(), 40u);
    for (int i = 2; i < 40; i += 4) {
        const auto& prep = pictures.at(fmt::format("clip{:02}.mov", i)).media_prep;
        EXPECT_EQ(prep, (nlohmann::json{{"state", "probed"}, {"kind", hap_variant(i)}}))
            << i << ": " << prep.dump();
    }
    EXPECT_EQ(pictures.at("clip03.png").media_prep,
              (nlohmann::json{{"state", "probed"}, {"kind", nullptr}}));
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
    run.close_control(control);
    EXPECT_EQ(run.wait_exit(30s), std::optional<int>(0)) << log_tail(run);
    fs::remove_all(work);
}

// The centre of `phrase` among the buttons at the right end of the Sources
// row level with `thumb` (its listed picture), read one row at a time.
std::optional<std::pair<int, int>> row_button(const Image& shot, std::array<int, 4> thumb,
                                              const std::string& phrase) {
    return ScreenText::read(
               shot, std::array<int, 4>{shot.width * 3 / 4, thumb[1] - 6, shot.width, thumb[3] + 6})
        .where(phrase);
}

// "Play on" plays a listed clip on the layer and puts it into the layer's
// first free cell, marked as the one playing; "Bank to" on that clip again
// changes nothing, so the next clip banked takes the next cell.
TEST(MediaLibrary, PlayOnBanksTheClipOnceAndTheNextClipTakesTheNextCell) {
    const fs::path work =
        fs::temp_directory_path() / fmt::format("vantrel-library-play-e2e-{}", ::getpid());
    fs::remove_all(work);
    fs::create_directories(work / "media");
    for (const auto& [name, colour] :
         {std::pair{"a-blue.mp4", "0x1030e0"}, {"b-green.mp4", "0x20d040"}})
        ASSERT_TRUE(ffmpeg(fmt::format("-f lavfi -i color=c={}:size=320x180:rate=25:d=4 "
                                       "-pix_fmt yuv420p -c:v libx264 -preset ultrafast",
                                       colour),
                           work / "media" / name));

    ShowRun run({});
    ASSERT_TRUE(run.started()) << "no private display";
    const std::string control = run.control_window();
    ASSERT_FALSE(control.empty()) << run.log();
    const Image before =
        run.wait_for(control, [](const Image& i) { return top_row_cell(i, 1).has_value(); });
    ASSERT_TRUE(top_row_cell(before, 1)) << "no clip matrix on the control window";
    ASSERT_TRUE(drop_folder(run, control, before, work / "media"));
    std::optional<std::array<int, 4>> blue, green;
    const Image listed = run.wait_for(
        control,
        [&](const Image& i) {
            blue = dock_bounds_of(i, looks_blue), green = dock_bounds_of(i, looks_green);
            return blue && green;
        },
        60s);
    ASSERT_TRUE(blue && green) << "the clips' thumbnails never showed\n" << log_tail(run);
    // Layer 4's row is the matrix's top one: its cells show without scrolling.
    run.key(control, "minus");
    const Image targeted = run.wait_for(
        control,
        [&](const Image& i) { return row_button(i, *blue, "Bank to Layer 4").has_value(); }, 30s);
    ShowRun::keep(targeted, "library-play-listed.png");
    const auto play = row_button(targeted, *blue, "Play on Layer 4");
    const auto bank_blue = row_button(targeted, *blue, "Bank to Layer 4");
    const auto bank_green = row_button(targeted, *green, "Bank to Layer 4");
    ASSERT_TRUE(play && bank_blue && bank_green) << "no row buttons for layer 4";

    run.click(control, play->first, play->second);
    const auto blue_in = [](const Image& i, size_t slot) {
        return cell_picture_pixels(i, slot, looks_blue);
    };
    const auto green_in = [](const Image& i, size_t slot) {
        return cell_picture_pixels(i, slot, looks_green);
    };
    const Image played = run.wait_for(
        control, [&](const Image& i) { return blue_in(i, 1) > 2000 && picture_cell_plays(i, 1); },
        30s);
    ShowRun::keep(played, "library-play-played.png");
    EXPECT_GT(blue_in(played, 1), 2000) << "the played clip is not in the layer's first cell\n"
                                        << log_tail(run);
    EXPECT_TRUE(picture_cell_plays(played, 1)) << "its cell is not marked as playing";

    run.click(control, bank_blue->first, bank_blue->second);
    run.click(control, bank_green->first, bank_green->second);
    const Image banked = run.wait_for(
        control, [&](const Image& i) { return green_in(i, 2) > 2000 || green_in(i, 3) > 2000; },
        30s);
    ShowRun::keep(banked, "library-play-banked.png");
    EXPECT_GT(green_in(banked, 2), 2000) << "the second clip is not in the next cell";
    EXPECT_LT(blue_in(banked, 2), 200) << "the played clip was banked a second time";
    EXPECT_LT(green_in(banked, 3) + blue_in(banked, 3), 200);
    run.close_control(control);
    EXPECT_EQ(run.wait_exit(30s), std::optional<int>(0)) << log_tail(run);
    fs::remove_all(work);
}

// "Play on" an empty file is refused before it is banked: no cell waits for
// its picture, the layer keeps playing its clip, and the reason is what the
// layer's Error badge says to the operator who points at it.
TEST(MediaLibrary, PlayOnAnEmptyFileIsRefusedWithItsReasonAndBanksNothing) {
    const fs::path work =
        fs::temp_directory_path() / fmt::format("vantrel-library-empty-e2e-{}", ::getpid());
    fs::remove_all(work);
    fs::create_directories(work / "media");
    ASSERT_TRUE(
        ffmpeg("-f lavfi -i color=c=0x1030e0:size=320x180:rate=25:d=4 -pix_fmt yuv420p "
               "-c:v libx264 -preset ultrafast",
               work / "media" / "a-blue.mp4"));
    { std::ofstream(work / "media" / "broken.mp4"); }

    ShowRun run({});
    ASSERT_TRUE(run.started()) << "no private display";
    const std::string control = run.control_window();
    ASSERT_FALSE(control.empty()) << run.log();
    const Image before =
        run.wait_for(control, [](const Image& i) { return top_row_cell(i, 1).has_value(); });
    ASSERT_TRUE(top_row_cell(before, 1)) << "no clip matrix on the control window";
    ASSERT_TRUE(drop_folder(run, control, before, work / "media"));
    std::optional<std::array<int, 4>> blue, broken;
    run.wait_for(
        control,
        [&](const Image& i) {
            blue = dock_bounds_of(i, looks_blue);
            broken = ScreenText::read(i, std::array<int, 4>{0, i.height / 2, i.width, i.height})
                         .bounds("broken.mp4");
            return blue && broken;
        },
        60s);
    ASSERT_TRUE(blue && broken) << "the folder's rows never showed\n" << log_tail(run);
    run.key(control, "minus");  // layer 4: the matrix's top row
    const Image targeted = run.wait_for(
        control,
        [&](const Image& i) { return row_button(i, *blue, "Play on Layer 4").has_value(); }, 30s);
    ShowRun::keep(targeted, "library-empty-listed.png");
    const auto play_blue = row_button(targeted, *blue, "Play on Layer 4");
    // Its name, not a picture, marks the empty file's row: the row is taller.
    const int middle = ((*broken)[1] + (*broken)[3]) / 2;
    const auto play_broken = row_button(
        targeted, std::array<int, 4>{(*broken)[0], middle - 16, (*broken)[2], middle + 16},
        "Play on Layer 4");
    ASSERT_TRUE(play_blue && play_broken) << "no row buttons for layer 4";
    run.click(control, play_blue->first, play_blue->second);
    const auto blue_in = [](const Image& i, size_t slot) {
        return cell_picture_pixels(i, slot, looks_blue);
    };
    const Image played = run.wait_for(
        control, [&](const Image& i) { return blue_in(i, 1) > 2000 && picture_cell_plays(i, 1); },
        30s);
    ASSERT_TRUE(blue_in(played, 1) > 2000 && picture_cell_plays(played, 1))
        << "the clip never played\n"
        << log_tail(run);

    run.click(control, play_broken->first, play_broken->second);
    ASSERT_TRUE(run.wait_for_log("Direct media load preflight failed for layer 4"))
        << log_tail(run);
    std::optional<std::pair<int, int>> badge;
    const Image refused = run.wait_for(control, [&](const Image& i) {
        badge =
            ScreenText::read(i, std::array<int, 4>{0, 0, i.width / 4, i.height / 2}).where("Error");
        return badge.has_value();
    });
    ShowRun::keep(refused, "library-empty-refused.png");
    ASSERT_TRUE(badge) << "layer 4 shows no Error badge\n" << log_tail(run);
    EXPECT_FALSE(ScreenText::read(refused).shows("Loading preview")) << "a cell waits for it";
    EXPECT_GT(blue_in(refused, 1), 2000) << "the playing clip left its cell";
    EXPECT_TRUE(picture_cell_plays(refused, 1)) << "the playing clip lost its mark";
    EXPECT_LT(cell_picture_pixels(refused, 2, looks_blue), 200);

    // Pointing at the badge shows the reason.
    run.on_display(
        fmt::format("xdotool mousemove --window {} {} {}", control, badge->first, badge->second));
    const Image told = run.wait_for(
        control, [](const Image& i) { return ScreenText::read(i).shows("Load failed:"); });
    ShowRun::keep(told, "library-empty-told.png");
    const auto said = ScreenText::read(told).line_of("Load failed:");
    ASSERT_TRUE(said) << "no reason where the operator points\n" << log_tail(run);
    EXPECT_NE(said->find("is empty"), std::string::npos) << *said;
    run.close_control(control);
    EXPECT_EQ(run.wait_exit(30s), std::optional<int>(0)) << log_tail(run);
    fs::remove_all(work);
}

// A clip carried from a file manager onto the window goes to the selected
// layer's first cell that holds no clip: a cell holding a live input takes it.
TEST(MediaLibrary, ADroppedClipTakesTheCellOfALiveInput) {
    const fs::path work =
        fs::temp_directory_path() / fmt::format("vantrel-library-live-drop-e2e-{}", ::getpid());
    fs::remove_all(work);
    fs::create_directories(work);
    ASSERT_TRUE(
        ffmpeg("-f lavfi -i color=c=0x1030e0:size=320x180:rate=25:d=4 -pix_fmt yuv420p "
               "-c:v libx264 -preset ultrafast",
               work / "blue.mp4"));
    const fs::path show = work / "show.json";
    // The live input sits in layer 4's first cell: the matrix's top row.
    std::ofstream(show) << R"({"version":3,"preset":{"clip_cell_live_sources_v7":)"
                        << R"([[[null],[null],[null],["camera://v4l2:/dev/video99"]]]}})";

    ShowRun run({"--template", show.string()});
    ASSERT_TRUE(run.started()) << "no private display";
    const std::string control = run.control_window();
    ASSERT_FALSE(control.empty()) << run.log();
    const auto live_cell = [](const Image& i) {
        const auto card = top_row_card(i, 1);
        return card && ScreenText::read(i, std::array<int, 4>{(*card)[0], (*card)[1], (*card)[2],
                                                              (*card)[3] + 200})
                           .shows("LIVE");
    };
    run.key(control, "minus");  // the drop goes to layer 4
    const Image before = run.wait_for(control, [&](const Image& i) {
        return live_cell(i) &&
               ScreenText::read(i, std::array<int, 4>{i.width / 2, i.height / 2, i.width, i.height})
                   .shows("Layer 4");
    });
    ShowRun::keep(before, "library-live-drop-before.png");
    ASSERT_TRUE(live_cell(before)) << "the show's live cell is not shown\n" << log_tail(run);
    ASSERT_TRUE(drop_folder(run, control, before, work / "blue.mp4"));
    const auto blue_in = [](const Image& i, size_t slot) {
        return cell_picture_pixels(i, slot, looks_blue);
    };
    const Image dropped = run.wait_for(
        control, [&](const Image& i) { return blue_in(i, 1) > 2000 || blue_in(i, 2) > 2000; }, 60s);
    ShowRun::keep(dropped, "library-live-drop-dropped.png");
    EXPECT_GT(blue_in(dropped, 1), 2000) << "the clip did not take the live input's cell\n"
                                         << log_tail(run);
    EXPECT_LT(blue_in(dropped, 2), 200);
    run.close_control(control);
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

    run.close_control(control);
    EXPECT_EQ(run.wait_exit(30s), std::optional<int>(0)) << log_tail(run);
    fs::remove_all(work);
}

}  // namespace
}  // namespace vantrel::e2e
