#pragma once
// Small clips made at test time with ffmpeg's lavfi sources; each is made once
// per build tree and reused. Test code only.

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <unistd.h>

namespace vantrel::media::video::gstreamer::testing {

struct ClipRecipe {
    std::string name;    // file name with extension
    std::string encode;  // ffmpeg output options
    std::string source = "testsrc2=size=160x90:rate=25";
    double seconds = 1.0;
};

inline std::filesystem::path clip_dir() {
    std::filesystem::path dir = std::filesystem::path(VANTREL_BINARY_DIR) / "test_clips";
    std::filesystem::create_directories(dir);
    return dir;
}

// The clip's path, or none when ffmpeg could not make it.
inline std::optional<std::string> make_clip(const ClipRecipe& recipe) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    auto path = clip_dir() / recipe.name;
    if (std::filesystem::exists(path) && std::filesystem::file_size(path) > 0) return path.string();
    // Test programs may run side by side: each makes its own temporary file.
    auto tmp = clip_dir() / ("tmp-" + std::to_string(getpid()) + "-" + recipe.name);
    std::string cmd = "timeout 120 ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i '" +
                      recipe.source + ":duration=" + std::to_string(recipe.seconds) + "' " +
                      recipe.encode + " '" + tmp.string() + "' </dev/null >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0 || !std::filesystem::exists(tmp)) return std::nullopt;
    std::filesystem::rename(tmp, path);
    return path.string();
}

inline const std::map<std::string, ClipRecipe>& clip_recipes() {
    static const std::map<std::string, ClipRecipe> recipes = {
        {"h264", {"clip_h264.mp4", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 10"}},
        {"hevc",
         {"clip_hevc.mkv",
          "-c:v libx265 -preset ultrafast -pix_fmt yuv420p -x265-params log-level=none:keyint=10"}},
        {"vp9", {"clip_vp9.webm", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 10"}},
        {"av1", {"clip_av1.mp4", "-c:v libaom-av1 -cpu-used 8 -pix_fmt yuv420p -g 10"}},
        {"prores", {"clip_prores.mov", "-c:v prores_ks -profile:v 0"}},
        {"mjpeg", {"clip_mjpeg.avi", "-c:v mjpeg -q:v 5"}},
        {"portrait",
         {"clip_portrait.mp4", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p",
          "testsrc2=size=90x160:rate=25"}},
        {"png", {"still.png", "-frames:v 1"}},
    };
    return recipes;
}

inline std::optional<std::string> clip(const std::string& key) {
    return make_clip(clip_recipes().at(key));
}

}  // namespace vantrel::media::video::gstreamer::testing
