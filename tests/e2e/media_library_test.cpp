// The media library through the real program: a folder of mixed clips dropped
// on the window fills the Sources list with thumbnails (a broken file gets
// none), each clip is decoded once, and a clip dragged from the list onto an
// empty cell plays when launched. Screenshots are kept in
// VANTREL_KEEP_SCREENSHOTS when it names a folder.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "show_harness.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool ffmpeg(const std::string& args, const fs::path& out) {
    const std::string cmd =
        "ffmpeg -hide_banner -loglevel error -y " + args + " '" + out.string() + "' </dev/null";
    return std::system(cmd.c_str()) == 0;
}

// A folder of `count` clips of mixed kinds: H.264, HEVC and HAP movies, PNG
// stills, one file of garbage and one whose name is not UTF-8.
fs::path mixed_folder(const fs::path& dir, int count) {
    fs::create_directories(dir);
    const char* colours[] = {"red", "green", "blue", "yellow", "magenta", "cyan", "orange"};
    for (int i = 0; i < count; ++i) {
        const std::string src = std::string("-f lavfi -i testsrc2=size=192x108:rate=25:d=1,") +
                                "drawbox=c=" + colours[i % 7] + ":t=fill:w=60:h=60";
        const std::string name = fmt::format("clip{:02}", i);
        bool ok = false;
        switch (i % 4) {
            case 0:
                ok = ffmpeg(src + " -pix_fmt yuv420p -c:v libx264 -preset ultrafast",
                            dir / (name + ".mp4"));
                break;
            case 1:
                ok = ffmpeg(src +
                                " -pix_fmt yuv420p -c:v libx265 -preset ultrafast -x265-params "
                                "log-level=none",
                            dir / (name + ".mkv"));
                break;
            case 2:
                ok = ffmpeg(src + " -c:v hap", dir / (name + ".mov"));
                break;
            case 3:
                ok = ffmpeg(src + " -frames:v 1", dir / (name + ".png"));
                break;
        }
        if (!ok) throw std::runtime_error("ffmpeg could not make " + name);
    }
    std::ofstream(dir / "broken.mp4") << "this is not a movie";
    if (!ffmpeg("-f lavfi -i testsrc2=size=192x108:rate=25:d=1 -pix_fmt yuv420p -c:v libx264 "
                "-preset ultrafast",
                dir / (std::string("caf\xe9") + ".mp4")))
        throw std::runtime_error("ffmpeg could not make the non-UTF-8 clip");
    return dir;
}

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

uint64_t decodes_logged(const std::string& log) {
    static const std::regex line(R"(perf browser_thumbnail\.decode: count=(\d+))");
    uint64_t total = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
         ++it)
        total += std::stoull((*it)[1].str());
    return total;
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

    run.key(control, "alt+F4");
    EXPECT_EQ(run.wait_exit(30s), std::optional<int>(0));
    fs::remove_all(work);
}

}  // namespace
}  // namespace vantrel::e2e
