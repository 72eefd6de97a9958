/*
 * Builds test media by running the ffmpeg command line on synthetic sources, so no sample files
 * are needed. Both folder builders turn a false from `ffmpeg` into an exception, so a returned
 * path means every entry was made. Colour and HAP format depend only on the clip number, which
 * lets a test work out what a clip must show.
 */
#include "media_folders.h"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace vantrel::e2e {

namespace fs = std::filesystem;

bool ffmpeg(const std::string& args, const fs::path& out) {
    // `args` reaches the shell unquoted so it splits into options. `-y` replaces an existing file
    // without asking, and the empty stdin keeps ffmpeg from waiting on a terminal.
    const std::string cmd =
        "ffmpeg -hide_banner -loglevel error -y " + args + " '" + out.string() + "' </dev/null";
    return std::system(cmd.c_str()) == 0;
}

const char* box_colour(int i) {
    const char* colours[] = {"red", "green", "blue", "yellow", "magenta", "cyan", "orange"};
    return colours[i % 7];
}

std::string hap_variant(int i) {
    const char* variants[] = {"hap", "hap_q", "hap_alpha"};
    // HAP clips are numbers 2, 6, 10, 14, so `i / 4` counts them 0, 1, 2, 3 and clip 14 is `hap`
    // again.
    return variants[(i / 4) % 3];
}

fs::path mixed_folder(const fs::path& dir, int count) {
    fs::create_directories(dir);
    for (int i = 0; i < count; ++i) {
        const std::string src = std::string("-f lavfi -i testsrc2=size=192x108:rate=25:d=1,") +
                                "drawbox=c=" + box_colour(i) + ":t=fill:w=60:h=60";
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
                ok = ffmpeg(src + " -c:v hap -format " + hap_variant(i), dir / (name + ".mov"));
                break;
            case 3:
                ok = ffmpeg(src + " -frames:v 1", dir / (name + ".png"));
                break;
        }
        if (!ok) throw std::runtime_error("ffmpeg could not make " + name);
    }
    std::ofstream(dir / "broken.mp4") << "this is not a movie";
    // A lone 0xE9 followed by '.' is not valid UTF-8.
    if (!ffmpeg("-f lavfi -i testsrc2=size=192x108:rate=25:d=1 -pix_fmt yuv420p -c:v libx264 "
                "-preset ultrafast",
                dir / (std::string("caf\xe9") + ".mp4")))
        throw std::runtime_error("ffmpeg could not make the non-UTF-8 clip");
    return dir;
}

fs::path linked_pictures_folder(const fs::path& dir, int count) {
    fs::create_directories(dir);
    // Seven pictures in turn, so neighbouring rows differ.
    const char* colours[] = {"red", "green", "blue", "yellow", "magenta", "cyan", "orange"};
    std::vector<fs::path> pictures;
    for (const char* colour : colours) {
        // The pictures lie beside `dir`, so its listing holds just the links.
        pictures.push_back(dir.parent_path() /
                           fmt::format("{}-{}.png", dir.filename().string(), colour));
        // This source has no duration; `-frames:v 1` is what ends the run.
        if (!ffmpeg(std::string("-f lavfi -i testsrc2=size=192x108,drawbox=c=") + colour +
                        ":t=fill:w=90:h=90 -frames:v 1",
                    pictures.back()))
            throw std::runtime_error("ffmpeg could not make the pictures");
    }
    // Linking throws if the name exists, so `dir` must not hold links from an earlier run.
    for (int i = 0; i < count; ++i)
        fs::create_hard_link(pictures[i % pictures.size()], dir / fmt::format("p{:04}.png", i));
    return dir;
}

}  // namespace vantrel::e2e
