#pragma once
// Folders of media made with ffmpeg for the media library's whole-program
// tests and benches.

#include <filesystem>
#include <string>

namespace vantrel::e2e {

// Runs ffmpeg quietly with `args` writing `out`; true when it succeeded.
bool ffmpeg(const std::string& args, const std::filesystem::path& out);

// A folder of `count` clips of mixed kinds: clipNN.mp4 (H.264), .mkv (HEVC),
// .mov (HAP, HAP Q and HAP Alpha in turn) and .png stills by NN % 4, one file
// of garbage and one whose name is not UTF-8 (count + 2 entries). Clip NN
// shows testsrc2 with a filled 60 x 60 box of `box_colour(NN)` at its top
// left. Throws when ffmpeg cannot make one.
std::filesystem::path mixed_folder(const std::filesystem::path& dir, int count);
// ffmpeg's colour name of clip NN's box, and the HAP format of a .mov clip.
const char* box_colour(int i);
std::string hap_variant(int i);

// A folder of `count` hard links (p0000.png, ...) of seven small pictures
// taken in turn: a huge listing that costs no disk. Throws when it cannot be made.
std::filesystem::path linked_pictures_folder(const std::filesystem::path& dir, int count);

}  // namespace vantrel::e2e
