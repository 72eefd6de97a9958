#pragma once
// A template file: the versioned envelope around the document, its limits,
// and whole-file load and save.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/preset/show.h"

namespace vantrel::core::preset {

inline constexpr int64_t PRESET_FORMAT_VERSION = 3;
inline constexpr int64_t MIN_SUPPORTED_PRESET_VERSION = 2;
inline constexpr int64_t MAX_SUPPORTED_PRESET_VERSION = 3;
inline constexpr uint64_t MAX_PRESET_FILE_BYTES = 16 * 1024 * 1024;

base::Result<void> reject_oversized_preset_file(const std::filesystem::path& path);
base::Result<PresetWireV2> parse_supported_preset_file(std::string_view text);
base::Result<std::string> serialize_current_preset_file(const PresetWireV2& wire);
// `mode` given: the file gets exactly that mode (a private copy of a show).
base::Result<void> atomic_write_preset_json(const std::filesystem::path& path,
                                            std::string_view bytes,
                                            std::optional<unsigned> mode = std::nullopt);

// The template in memory: exactly one document. The version read from a file
// is checked and dropped, so a version-2 file is saved back as version 3.
class Preset {
  public:
    explicit Preset(PresetWireV2 wire) : wire_(std::move(wire)) {}

    static base::Result<Preset> load(const std::filesystem::path& path);
    // The template and the file's text as it was read (one read of the file).
    struct Read;
    static base::Result<Read> load_keeping_text(const std::filesystem::path& path);
    base::Result<void> save(const std::filesystem::path& path) const;
    // The same file, readable by its owner only (0600), whatever the umask.
    base::Result<void> save_private(const std::filesystem::path& path) const;
    // The whole file content (envelope included) as a value tree.
    base::Result<nlohmann::ordered_json> snapshot_json() const;

    const PresetWireV2& wire() const { return wire_; }
    PresetWireV2& wire() { return wire_; }

    bool operator==(const Preset&) const = default;

  private:
    PresetWireV2 wire_;
};

struct Preset::Read {
    Preset preset;
    std::string text;
};

}  // namespace vantrel::core::preset
