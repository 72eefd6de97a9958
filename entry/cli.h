#pragma once
// The `vantrel` command line: one description of every argument, parsed into
// `Cli`. Usage errors end the process with status 2, help and version with 0.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/media_prep_preset.h"
#include "base/runtime_options.h"

namespace vantrel::entry {

inline constexpr std::string_view CLI_ABOUT = "Linux-native VJ and projection mapping software";
inline constexpr std::string_view PREPARE_ABOUT =
    "Transcode media into a preset the player can scrub cheaply";

struct PrepareArgs {
    std::vector<std::filesystem::path> inputs;
    std::optional<base::MediaPrepPreset> preset;
    std::optional<std::filesystem::path> output;
    std::optional<std::filesystem::path> output_dir;
    bool overwrite = false;
    bool dry_run = false;
    bool operator==(const PrepareArgs&) const = default;
};

struct Prepare {
    PrepareArgs args;
    bool operator==(const Prepare&) const = default;
};

using Command = std::variant<Prepare>;

struct Cli {
    std::optional<std::filesystem::path> video;
    base::LaunchArgs launch;
    base::LiveInputArgs live_input;
    base::DmabufArgs dmabuf;
    base::DecodeArgs decode;
    base::SpoutArgs spout;
    base::PlatformArgs platform;
    base::DiagnosticsArgs diagnostics;
    std::optional<Command> command;

    bool operator==(const Cli&) const = default;

    // Reads the process arguments; prints and ends the process on a usage
    // error, a help request or a version request.
    static Cli parse(int argc, char** argv);
};

// How parsing ended when it did not give a `Cli`: what to print where, and the
// exit status (0 for help and version, 2 for a usage error).
struct CliExit {
    int status = 2;
    std::string out;
    std::string err;
};

// `args` are the words after the program name.
std::expected<Cli, CliExit> parse_cli(const std::vector<std::string>& args);

std::string root_help();
std::string prepare_help();

// The value readers: a value, or the message shown after the rejected value.
using ReadText = std::expected<std::string, std::string>;
ReadText parse_output_display(std::string_view value);
ReadText parse_non_empty(std::string_view value);
std::expected<uint32_t, std::string> parse_prefetch_frames(std::string_view value);
std::expected<base::Duration, std::string> parse_interval_millis(std::string_view value);
std::expected<base::Duration, std::string> parse_interval_seconds(std::string_view value);
std::expected<uint8_t, std::string> parse_capture_layers(std::string_view value);
std::expected<base::Duration, std::string> parse_capture_warmup(std::string_view value);
// The standard unsigned reader: optional '+', digits only.
std::expected<uint64_t, std::string> parse_unsigned(std::string_view value,
                                                    uint64_t max = UINT64_MAX);

}  // namespace vantrel::entry
