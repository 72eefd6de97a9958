/*
 * Moves presets between disk and PresetWireV2. Loading goes through a size check, a capped read, a
 * UTF-8 check, strict JSON parsing and the wire reader, and stops at the first failure; the error
 * then gets the file's name if it lacks it. Saving builds the complete text in memory before the
 * atomic write, so a preset that can't be serialized leaves the existing file untouched.
 */
#include "core/preset/template_file.h"
#include "base/text_checks.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "base/app_paths.h"
#include "base/capped_file.h"
#include "core/json_text.h"

namespace vantrel::core::preset {

namespace fs = std::filesystem;

namespace {

std::string shown(const fs::path& path) {
    return path.string();
}

}  // namespace

// Turns away a large file by its reported size before any content is read. A file of exactly
// MAX_PRESET_FILE_BYTES passes.
base::Result<void> reject_oversized_preset_file(const fs::path& path) {
    // The metadata of any file, a folder included, can be read; only reading
    // its content can then fail ("failed to read preset: ...").
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {  // follows symbolic links
        return std::unexpected(base::Error::from_errno(errno).context(
            fmt::format("failed to read preset metadata: {}", shown(path))));
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    if (size > MAX_PRESET_FILE_BYTES) {
        return base::fail(fmt::format("preset file too large: {} bytes (maximum {})", size,
                                      MAX_PRESET_FILE_BYTES));
    }
    return {};
}

namespace {

base::Result<std::string> read_preset_text(const fs::path& path) {
    auto context = fmt::format("failed to read preset: {}", shown(path));
    // Never read past the limit, even when the file grew after the size check;
    // a pipe or device in the template's place is refused, not waited on.
    auto text = base::read_capped_file(path, MAX_PRESET_FILE_BYTES);
    if (!text) {
        const auto& e = text.error();
        // Uses the same wording as the size check, so the operator sees one message whichever of
        // the two catches the file.
        if (e.kind == base::CappedReadError::Kind::TooLarge) {
            return base::fail(fmt::format("preset file too large: {} bytes (maximum {})", e.size,
                                          MAX_PRESET_FILE_BYTES));
        }
        // A zero os_error means no system call failed, so the reader's own description becomes the
        // cause.
        base::Error cause = e.os_error ? base::Error::from_errno(e.os_error)
                                       : base::Error(e.text(MAX_PRESET_FILE_BYTES));
        return std::unexpected(std::move(cause).context(context));
    }
    if (!base::text::is_valid_utf8(*text)) {
        return std::unexpected(base::Error("stream did not contain valid UTF-8").context(context));
    }
    return std::move(*text);
}

}  // namespace

base::Result<PresetWireV2> parse_supported_preset_file(std::string_view text) {
    auto tree = parse_strict_json(text);
    if (!tree)
        return std::unexpected(std::move(tree.error()).context("failed to parse preset JSON"));
    // Anything but an object, such as a top-level array, also gets this message.
    if (!tree->is_object() || !tree->contains("version")) {
        return base::fail("preset file is missing its version field");
    }
    auto preset_it = tree->find("preset");
    if (preset_it == tree->end()) {
        return std::unexpected(
            base::Error(missing_field("preset")).context("failed to parse versioned preset file"));
    }
    // The body is read before the version is judged, so a file with both an unsupported version
    // and an unreadable body reports the body. Warnings about the body are likewise logged before
    // a version is refused.
    auto wire = read_preset_wire(*preset_it);
    if (!wire) {
        return std::unexpected(
            base::Error(wire.error()).context("failed to parse versioned preset file"));
    }
    int64_t version = deserialize_preset_file_version(tree->at("version"));
    // Both bounds are inclusive.
    if (version < MIN_SUPPORTED_PRESET_VERSION || version > MAX_SUPPORTED_PRESET_VERSION) {
        return base::fail(fmt::format("unsupported preset version {} (supported {}..={})", version,
                                      MIN_SUPPORTED_PRESET_VERSION, MAX_SUPPORTED_PRESET_VERSION));
    }
    return std::move(*wire);
}

// Writes PRESET_FORMAT_VERSION whatever version the wire was read from, so loading and saving a
// preset restamps it. On failure the partly filled writer is discarded.
base::Result<std::string> serialize_current_preset_file(const PresetWireV2& wire) {
    base::JsonWriter w(2);
    w.begin_object();
    w.key("version");
    w.i64_value(PRESET_FORMAT_VERSION);
    w.key("preset");
    if (auto r = write_preset_wire(w, wire); !r) return std::unexpected(r.error());
    w.end_object();
    return w.take();
}

base::Result<void> atomic_write_preset_json(const fs::path& path, std::string_view bytes,
                                            std::optional<unsigned> mode) {
    auto written = base::atomic_write_file_with_unix_mode(
        path, std::as_bytes(std::span(bytes.data(), bytes.size())), mode);
    if (!written) {
        return std::unexpected(written.error().to_error().context(
            fmt::format("failed to atomically write preset to {}", shown(path))));
    }
    return {};
}

namespace {

// Keeps the messages the operator sees and names the file as the last cause.
base::Error naming_file(const base::Error& error, const fs::path& path) {
    const auto& chain = error.chain();
    // An error such as "failed to read preset: /p" already holds the path and is returned as it
    // is; "preset file too large" does not and gets it added.
    for (const auto& message : chain) {
        if (message.find(shown(path)) != std::string::npos) return error;
    }
    base::Error out(fmt::format("in preset file {}", shown(path)));
    // Each context call wraps the error from outside, so walking the chain backwards restores the
    // original order above the new innermost cause.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) out = std::move(out).context(*it);
    return out;
}

}  // namespace

base::Result<Preset::Read> Preset::load_keeping_text(const fs::path& path) {
    // The lambda gathers every failing step into one result, so naming the file happens in a
    // single place.
    auto loaded = [&]() -> base::Result<Read> {
        if (auto r = reject_oversized_preset_file(path); !r) return std::unexpected(r.error());
        auto text = read_preset_text(path);
        if (!text) return std::unexpected(text.error());
        auto wire = parse_supported_preset_file(*text);
        if (!wire) return std::unexpected(wire.error());
        // The parser works on a view of this text, so the string may be moved only once parsing is
        // done.
        return Read{Preset(std::move(*wire)), std::move(*text)};
    }();
    if (!loaded) return std::unexpected(naming_file(loaded.error(), path));
    return loaded;
}

base::Result<Preset> Preset::load(const fs::path& path) {
    auto loaded = load_keeping_text(path);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    return std::move(loaded->preset);
}

base::Result<void> Preset::save(const fs::path& path) const {
    auto bytes = serialize_current_preset_file(wire_);
    if (!bytes) return std::unexpected(bytes.error());
    return atomic_write_preset_json(path, *bytes);
}

// Same as save, but mode 0600 lets only the file's owner read and write it.
base::Result<void> Preset::save_private(const fs::path& path) const {
    auto bytes = serialize_current_preset_file(wire_);
    if (!bytes) return std::unexpected(bytes.error());
    return atomic_write_preset_json(path, *bytes, 0600);
}

// Parses the serialized text instead of building a tree separately, so the snapshot holds what
// save would write. ordered_json keeps the written key order, where plain nlohmann::json would
// sort the keys.
base::Result<nlohmann::ordered_json> Preset::snapshot_json() const {
    auto bytes = serialize_current_preset_file(wire_);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto checked = check_json_text(*bytes); !checked) {
        return std::unexpected(checked.error().context("failed to parse preset JSON"));
    }
    // The library reports bad input by throwing; this turns its exceptions into the Result that
    // callers expect.
    try {
        return nlohmann::ordered_json::parse(*bytes);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(base::Error(e.what()).context("failed to parse preset JSON"));
    }
}

}  // namespace vantrel::core::preset
