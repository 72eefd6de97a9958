#pragma once
// Folders of media made with ffmpeg for the media library's whole-program
// tests and benches.

#include <filesystem>
#include <string>

namespace vantrel::e2e {

// Runs ffmpeg quietly with `args` writing `out`; true when it succeeded.
bool ffmpeg(const std::string& args, const std::filesystem::path& out);

// A folder of `count` clips of mixed kinds: H.264, HEVC and HAP movies, PNG
// stills, one file of garbage and one whose name is not UTF-8 (count + 2
// entries). Throws when ffmpeg cannot make one.
std::filesystem::path mixed_folder(const std::filesystem::path& dir, int count);

// A folder of `count` hard links (p0000.png, ...) of seven small pictures
// taken in turn: a huge listing that costs no disk. Throws when it cannot be made.
std::filesystem::path linked_pictures_folder(const std::filesystem::path& dir, int count);

}  // namespace vantrel::e2e
