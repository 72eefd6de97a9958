#pragma once
// The per-machine settings in "app-settings.json" (platform data directory):
// a forgiving reader for start-up and views, and a serialized strict
// read-modify-write for changes, so a damaged file is never silently replaced.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "base/media_prep_format.h"
#include "core/control_inputs/control_settings.h"

namespace vantrel::core::settings {

using control_inputs::AudioInputSettings;
using control_inputs::OscSettings;
using control_inputs::SavedKeymap;

inline constexpr uint32_t CURRENT_LEGAL_VERSION = 2;
inline constexpr std::string_view SETTINGS_FILE_NAME = "app-settings.json";
// A real settings file is a few kilobytes; anything past this is not one.
inline constexpr uint64_t MAX_SETTINGS_FILE_BYTES = 1024 * 1024;
inline constexpr std::string_view SETTINGS_LOG_TARGET = "vantrel_core::settings";

// Why a settings file that exists was not used.
struct SettingsFileProblem {
    std::filesystem::path path;
    std::string reason;  // in words: "it is a folder, not a file"
    std::string detail;  // the system's or the JSON reader's own message

    // One line for the log; the legal gate's note, in short lines.
    std::string log_line() const;
    std::string gate_note() const;
    bool operator==(const SettingsFileProblem&) const = default;
};

// What one read of the settings file gave.
struct SettingsReading;
struct SetAsideOutcome;

namespace settings_update {
struct Control {
    OscSettings osc;
    AudioInputSettings audio_input;
    bool operator==(const Control&) const = default;
};
struct Keymap {
    SavedKeymap keymap;
    bool operator==(const Keymap&) const = default;
};
struct LocalDiagnostics {
    bool enabled = true;
    bool operator==(const LocalDiagnostics&) const = default;
};
struct UploadDiagnostics {
    bool consent = false;
    bool operator==(const UploadDiagnostics&) const = default;
};
struct AcceptLegalTerms {
    bool operator==(const AcceptLegalTerms&) const = default;
};
struct MediaPrepFormat {
    base::MediaPrepFormat format = base::MediaPrepFormat::HapR;
    bool operator==(const MediaPrepFormat&) const = default;
};
struct DockHeight {
    uint16_t height = 0;
    bool operator==(const DockHeight&) const = default;
};
}  // namespace settings_update

// One change requested by the user interface.
using SettingsUpdate =
    std::variant<settings_update::Control, settings_update::Keymap,
                 settings_update::LocalDiagnostics, settings_update::UploadDiagnostics,
                 settings_update::AcceptLegalTerms, settings_update::MediaPrepFormat,
                 settings_update::DockHeight>;

struct AppSettings {
    bool local_diagnostics = true;
    std::optional<bool> upload_diagnostics;
    std::optional<uint32_t> accepted_legal_version;
    base::MediaPrepFormat media_prep_format = base::MediaPrepFormat::HapR;
    OscSettings osc;
    AudioInputSettings audio_input;
    SavedKeymap keymap;
    std::optional<uint16_t> dock_height;
    // A site's own update mirror and signing keys; absent: the built-in ones.
    std::optional<std::string> update_check_url;
    std::optional<std::string> update_active_public_key;
    std::optional<std::string> update_reserve_public_key;
    // The certificate authority the update server's certificate is checked
    // against; absent: the system's roots.
    std::optional<std::string> update_ca_file;
    // Where crash reports go once the operator agrees; absent: the built-in
    // address (none in this build).
    std::optional<std::string> crash_upload_endpoint;

    bool operator==(const AppSettings&) const = default;

    static std::optional<std::filesystem::path> settings_path();
    static std::filesystem::path path_in(const std::filesystem::path& dir);

    // Never fails: anything unreadable or malformed gives the defaults. The
    // file is read once and shared by every reader of this process until it
    // changes on disk (this process's own writes keep the shared copy current).
    // `load` is `load_from` of `settings_path`.
    static AppSettings load();
    static SettingsReading shared_reading();
    static AppSettings load_from(const std::filesystem::path& path);
    // Nothing when there is no file; the problem when there is one that cannot be used.
    static std::expected<std::optional<AppSettings>, SettingsFileProblem> read_file(
        const std::filesystem::path& path);

    static base::Result<AppSettings> update(SettingsUpdate update);
    static base::Result<AppSettings> update_at(const std::filesystem::path& path,
                                               SettingsUpdate update);
    using ReadStep = std::function<base::Result<AppSettings>()>;
    using WriteStep = std::function<base::Result<void>(const AppSettings&)>;
    static base::Result<AppSettings> update_with(SettingsUpdate update, const ReadStep& read,
                                                 const WriteStep& write);

    // The strict read: a missing file gives the defaults, anything else wrong is an error.
    static base::Result<AppSettings> load_for_update(const std::filesystem::path& path);

    // As `update`, but a file that cannot be used does not block it: that file
    // is kept aside as "app-settings.failed.json" ("app-settings.failed-1.json",
    // ... when taken) and the update starts a fresh file from the defaults.
    // Errors name the file. The legal acceptance uses it, so a damaged file
    // never leaves the program locked.
    static base::Result<SetAsideOutcome> update_setting_aside(SettingsUpdate update);
    static base::Result<SetAsideOutcome> update_setting_aside_at(const std::filesystem::path& path,
                                                                 SettingsUpdate update);
    // "app-settings.failed.json" for 0, "app-settings.failed-N.json" after.
    static std::filesystem::path set_aside_path(const std::filesystem::path& path,
                                                uint32_t ordinal);

    void apply(const SettingsUpdate& update);
    base::Result<void> save_to(const std::filesystem::path& path) const;

    void set_upload_diagnostics_consent(bool consent) { upload_diagnostics = consent; }
    void accept_current_legal_terms() { accepted_legal_version = CURRENT_LEGAL_VERSION; }
    std::optional<bool> upload_diagnostics_consent() const { return upload_diagnostics; }
};

struct SettingsReading {
    AppSettings settings;
    std::optional<SettingsFileProblem> problem;
};

struct SetAsideOutcome {
    AppSettings settings;
    std::optional<SettingsFileProblem> problem;  // the file that was set aside
    std::optional<std::filesystem::path> kept_at;
};

namespace legal {
// True when the stored settings record acceptance of the current legal terms.
bool current_acceptance();
bool current_acceptance(const AppSettings& settings);
}  // namespace legal

// The file's JSON text and its parser (errors carry the reader's message).
std::string settings_to_json(const AppSettings& settings);
base::Result<AppSettings> settings_from_json(std::string_view text);

}  // namespace vantrel::core::settings
