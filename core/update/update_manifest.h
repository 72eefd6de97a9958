#pragma once
// The signed release manifest: its JSON wire records, their strict reading,
// and the validation of a manifest whose signature has been verified.
// Pure functions: the clock and the trusted time floor are arguments.

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/update/update_signature.h"

namespace vantrel::core::update {

// A UTC instant: seconds since 1970-01-01 plus nanoseconds.
struct UtcInstant {
    int64_t secs = 0;
    uint32_t nanos = 0;
    auto operator<=>(const UtcInstant&) const = default;
};

enum class UpdateManifestError : uint8_t {
    TooLarge = 0,
    InvalidJson = 1,
    UnsupportedSchema = 2,
    InvalidTrustEpoch = 3,
    InvalidSequence = 4,
    InvalidTimestamp = 5,
    InvalidValidityWindow = 6,
    PublishedInFuture = 7,
    UnauthorizedStatus = 8,
    InvalidStatusFields = 9,
    InvalidMessage = 10,
    InvalidVersion = 11,
    InvalidAffectedVersions = 12,
    InvalidRelease = 13,
    InvalidArtifact = 14,
    InvalidRecoveryKey = 15,
};
std::string_view to_string(UpdateManifestError e);

// ---------------------------------------------------------------- versions

// A Semantic Versioning 2.0.0 version.
struct SemVer {
    uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;
    std::vector<std::string> build;
    bool operator==(const SemVer&) const = default;
};
std::optional<SemVer> parse_semver(std::string_view text);
std::string to_string(const SemVer& v);
// Canonical text only: 1 to 64 ASCII bytes, no leading "v", printing back unchanged.
std::expected<SemVer, UpdateManifestError> parse_normalized_version(std::string_view text);
// Release order: precedence, then build metadata (absent lowest, identifiers
// pairwise, numeric below alphanumeric, fewer leading zeros lower).
std::strong_ordering compare_release_order(const SemVer& a, const SemVer& b);

// YYYY-MM-DDTHH:MM:SSZ exactly, a real date and time of day (leap second 60 allowed).
std::expected<UtcInstant, UpdateManifestError> parse_exact_utc_timestamp(std::string_view text);

// Exactly 64 digits 0-9 / a-f.
bool is_lower_hex_sha256(std::string_view text);

// ---------------------------------------------------------------- wire records

enum class WireStatus : uint8_t { Active, Rollback, Retracted, KeyRecovery };

struct WireArtifact {
    std::string platform, filename, url;
    uint64_t size_bytes = 0;
    std::string sha256, checksum_url, checksum_signature_url;
};
struct WireRelease {
    std::string version, release_notes_url;
    std::vector<WireArtifact> artifacts;
};
struct WireRecoveryKey {
    std::string key_id, public_key;
};

// An optional key: nullopt when the key is absent from the document.
template <class T>
using Field = std::optional<T>;

struct WireManifest {
    uint32_t schema_version = 0;
    uint64_t trust_epoch = 0;
    uint64_t sequence = 0;
    std::string published_at, expires_at;
    WireStatus status = WireStatus::Active;
    Field<std::optional<std::string>> message;  // present and null differ
    Field<std::vector<std::string>> affected_versions;
    Field<WireRelease> release;
    Field<WireRelease> recommended_release;
    Field<WireRecoveryKey> next_active_key;
};

std::expected<WireManifest, UpdateManifestError> read_wire_manifest(std::string_view text);

// ---------------------------------------------------------------- validated

enum class ManifestTimeStatus : uint8_t { Current = 0, Expired = 1, ClockBeforeFloor = 2 };

struct ValidatedArtifact {
    std::string platform, filename, url, sha256, checksum_url, checksum_signature_url;
    uint64_t size_bytes = 0;
    bool operator==(const ValidatedArtifact&) const = default;
};

struct ValidatedRelease {
    SemVer version;
    std::string version_text;
    std::string release_notes_url;
    std::vector<ValidatedArtifact> artifacts;

    const ValidatedArtifact* artifact_for_platform(std::string_view platform) const;
    bool operator==(const ValidatedRelease&) const = default;
};

struct ValidatedRecoveryKey {
    std::string public_key;
    MinisignKeyId key_id;
    bool operator==(const ValidatedRecoveryKey&) const = default;
};

namespace validated_status {
struct Active {
    std::optional<std::string> message;
    ValidatedRelease release;
    bool operator==(const Active&) const = default;
};
struct Rollback {
    std::string message;
    std::vector<SemVer> affected_versions;
    ValidatedRelease recommended_release;
    bool operator==(const Rollback&) const = default;
};
struct Retracted {
    std::string message;
    std::vector<SemVer> affected_versions;
    bool operator==(const Retracted&) const = default;
};
struct KeyRecovery {
    std::string message;
    ValidatedRecoveryKey next_active_key;
    bool operator==(const KeyRecovery&) const = default;
};
}  // namespace validated_status

using ValidatedManifestStatus =
    std::variant<validated_status::Active, validated_status::Rollback, validated_status::Retracted,
                 validated_status::KeyRecovery>;

struct ValidatedManifest {
    ValidatedManifestStatus status;
    UtcInstant published_at;
    UtcInstant expires_at;
    uint32_t sequence = 0;
    uint16_t trust_epoch = 0;
    VerifiedUpdateSignature signer;
    ManifestTimeStatus time_status = ManifestTimeStatus::Current;
    bool operator==(const ValidatedManifest&) const = default;
};

// The maker's fixed addresses: release-notes pages live under the site
// prefix, release files at https://<download host>/releases/<version>/<sha256>/<file>.
inline constexpr std::string_view RELEASE_NOTES_SITE_PREFIX = "https://www.vantrel.app/";
inline constexpr std::string_view RELEASE_DOWNLOAD_HOST = "downloads.vantrel.app";

inline constexpr int64_t MIN_VALIDITY_SECS = 5'184'000;
inline constexpr int64_t MAX_VALIDITY_SECS = 10'368'000;
inline constexpr int64_t FUTURE_PUBLICATION_TOLERANCE_SECS = 600;

std::expected<ValidatedManifest, UpdateManifestError> validate_signed_manifest(
    std::string_view manifest, const VerifiedUpdateSignature& signer, UtcInstant now,
    UtcInstant floor);

}  // namespace vantrel::core::update
