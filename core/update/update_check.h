#pragma once
// One update check as a sequence of steps over an injected HTTPS fetch and
// legal gate, and the classification of the running version against an
// accepted manifest. The network client lives in its own target.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/build_identity.h"
#include "core/settings/app_settings.h"
#include "core/update/update_manifest.h"
#include "core/update/update_trust.h"

namespace vantrel::core::update {

inline constexpr std::string_view UPDATE_PLATFORM = "linux-x86_64";
inline constexpr UtcInstant TRUSTED_TIME_FLOOR{1'795'274'277, 0};
inline constexpr uint16_t BAKED_TRUST_EPOCH = 0;

// The built-in address and keys; each is a default that the settings file can
// replace so a site can point at its own mirror.
inline constexpr std::string_view BUILT_IN_UPDATE_CHECK_URL =
    "https://updates.vantrel.app/updates/latest.json";
inline constexpr std::string_view BUILT_IN_ACTIVE_UPDATE_KEY =
    "RWSLfUdRtw2vzVnHzgNo0fHWV7HLrx/lb6f29s8Tp7GdC7/yCWirmCei";
inline constexpr std::string_view BUILT_IN_RESERVE_UPDATE_KEY =
    "RWT/z1XpUQMvrg47ZXeghODM5Vk+oyqbFXw1PDtnp2OyKDdVRUfBLMuD";

struct UpdateFetchError {
    // Cancelled: the caller gave up (the program is exiting) before an answer came.
    enum class Kind : uint8_t { Unreachable, Status, BodyTooLarge, BodyUnreadable, Cancelled };
    Kind kind = Kind::Unreachable;
    uint16_t status = 0;  // Status only
    bool operator==(const UpdateFetchError&) const = default;
};

bool http_status_is_retryable(unsigned status);

inline constexpr std::string_view UPDATE_CHECK_STOPPED = "the update check was stopped";

namespace outcome {
struct UpToDate {
    std::string current_version;
    bool operator==(const UpToDate&) const = default;
};
struct AheadOfPublished {
    std::string current_version, published_version;
    bool operator==(const AheadOfPublished&) const = default;
};
struct NotAffected {
    std::string current_version;
    bool operator==(const NotAffected&) const = default;
};
struct ReleaseWithoutDownload {
    std::optional<std::string> message;
    std::string current_version, available_version;
    bool operator==(const ReleaseWithoutDownload&) const = default;
};
struct UpdateAvailable {
    std::optional<std::string> download_url, release_notes_url, message;
    std::string current_version, available_version;
    bool operator==(const UpdateAvailable&) const = default;
};
struct RollbackRecommended {
    std::optional<std::string> download_url, release_notes_url;
    std::string current_version, recommended_version, message;
    bool operator==(const RollbackRecommended&) const = default;
};
struct Retracted {
    std::string current_version, message;
    bool operator==(const Retracted&) const = default;
};
struct KeyRecoveryAnnounced {
    std::string current_version;
    bool operator==(const KeyRecoveryAnnounced&) const = default;
};
struct ManifestExpired {
    std::string current_version;
    bool operator==(const ManifestExpired&) const = default;
};
struct ClockNotTrusted {
    std::string current_version;
    bool operator==(const ClockNotTrusted&) const = default;
};
struct LegalTermsNotAccepted {
    bool operator==(const LegalTermsNotAccepted&) const = default;
};
struct ServerUnavailable {
    bool operator==(const ServerUnavailable&) const = default;
};
struct CheckFailed {
    std::string message;
    bool operator==(const CheckFailed&) const = default;
};
}  // namespace outcome

struct UpdateCheckOutcome
    : std::variant<outcome::UpToDate, outcome::AheadOfPublished, outcome::NotAffected,
                   outcome::ReleaseWithoutDownload, outcome::UpdateAvailable,
                   outcome::RollbackRecommended, outcome::Retracted, outcome::KeyRecoveryAnnounced,
                   outcome::ManifestExpired, outcome::ClockNotTrusted,
                   outcome::LegalTermsNotAccepted, outcome::ServerUnavailable,
                   outcome::CheckFailed> {
    using variant::variant;
    std::optional<std::string> download_url() const;
    std::optional<std::string> release_notes_url() const;
};

UpdateCheckOutcome fetch_error_outcome(const UpdateFetchError& e);

// The general download page, for the outcomes that carry no address of their own.
inline constexpr std::string_view UPDATE_DOWNLOAD_PAGE_URL = "https://vantrel.app/download";
// What "Open download" opens for this outcome: a release's own address, the
// download page for the outcomes that send the operator there, else none.
std::optional<std::string> offered_download_address(const UpdateCheckOutcome& outcome);

// The address when it passes `normalized_https_url`, ends in ".json" and has
// neither query nor fragment.
std::optional<std::string> configured_update_check_url_from(std::string_view text);
// The settings' address, else the built-in one, when it is acceptable.
std::optional<std::string> configured_update_check_url(const settings::AppSettings& settings);

UpdateCheckOutcome classify_evaluated_manifest(const ValidatedManifest& manifest,
                                               std::string_view current_version,
                                               std::string_view platform);

struct UpdateCheckConfig {
    std::string manifest_url;  // accepted by configured_update_check_url_from
    BakedUpdateTrust baked;
    std::filesystem::path trust_state_path;
    std::string current_version{base::app_version()};
    std::string platform{UPDATE_PLATFORM};
    UtcInstant now;
    UtcInstant trusted_time_floor = TRUSTED_TIME_FLOOR;
};

// One GET of at most `max_bytes` of body.
using UpdateFetch =
    std::function<std::expected<Bytes, UpdateFetchError>(const std::string& url, size_t max_bytes)>;
using LegalGate = std::function<bool()>;

// The check from the trust load on: the legal gate is asked before each of
// the two downloads, the manifest is verified before it is read, and an
// accepted manifest's trust is stored before it is classified.
UpdateCheckOutcome run_update_check(const UpdateCheckConfig& config, const UpdateFetch& fetch,
                                    const LegalGate& legal_accepted);

}  // namespace vantrel::core::update
