#pragma once
// The persisted update trust: "update-trust.json" in the configuration
// directory, read strictly and written durably under a sibling lock file so
// that the stored trust never moves backwards.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/app_paths.h"
#include "base/file_lock.h"
#include "core/update/update_signature.h"

namespace vantrel::core::update {

inline constexpr std::string_view UPDATE_TRUST_FILE_NAME = "update-trust.json";
inline constexpr std::string_view UPDATE_TRUST_LOCK_NAME = ".vantrel-update-trust.lock";
inline constexpr size_t MAX_TRUST_FILE_BYTES = 131'072;
inline constexpr uint16_t MAX_TRUST_EPOCH = 9'999;
inline constexpr uint32_t MAX_TRUST_SEQUENCE = 99'999'999;

struct UpdateTrustError {
    enum class Kind : uint8_t {
        Unavailable = 0,
        InvalidState = 1,
        InvalidBakedKeys = 2,
        InvalidRecoveryProof = 3,
        UnauthorizedEpoch = 4,
        WrongSigner = 5,
        OlderSequence = 6,
        ConflictingSequence = 7,
        MissingTrustedTime = 8,
    };
    Kind kind = Kind::InvalidState;
    // Unavailable: the system's error.
    std::optional<base::IoError> io;
    // InvalidState of a stored file: the file, named in the text so the
    // operator knows what to look at.
    std::optional<std::filesystem::path> file;

    static UpdateTrustError unavailable(base::IoError e) {
        return {Kind::Unavailable, std::move(e), {}};
    }
    static UpdateTrustError invalid_file(std::filesystem::path p) {
        return {Kind::InvalidState, {}, std::move(p)};
    }
    UpdateTrustError(Kind k) : kind(k) {}  // NOLINT: a plain value converts
    UpdateTrustError(Kind k, std::optional<base::IoError> e, std::optional<std::filesystem::path> f)
        : kind(k), io(std::move(e)), file(std::move(f)) {}

    std::string to_string() const;
    bool operator==(Kind k) const { return kind == k; }
};

struct SignedRecoveryProof {
    Bytes manifest;   // at most 65,536 bytes: the key-recovery manifest as received
    Bytes signature;  // at most 12,288 bytes: its signature file as received
    bool operator==(const SignedRecoveryProof&) const = default;
};

struct PersistedUpdateTrustState {
    uint16_t trust_epoch = 0;
    MinisignKeyId active_key_id;
    std::string active_public_key;
    uint32_t highest_sequence = 1;
    std::string accepted_manifest_sha256;
    std::optional<SignedRecoveryProof> recovery_proof;
    bool operator==(const PersistedUpdateTrustState&) const = default;
};

std::expected<void, UpdateTrustError> validate_state(const PersistedUpdateTrustState& state);

// Canonical padded base64 of at most `max` bytes; any failure is InvalidState.
std::expected<Bytes, UpdateTrustError> decode_bounded_base64(std::string_view text, size_t max);

// The file's text: pretty JSON, keys in their fixed order, no final line end.
std::string update_trust_state_json(const PersistedUpdateTrustState& state);
std::expected<PersistedUpdateTrustState, UpdateTrustError> update_trust_state_from_json(
    std::string_view text);

// Nothing when the file does not exist.
std::expected<std::optional<PersistedUpdateTrustState>, UpdateTrustError>
load_update_trust_state_from(const std::filesystem::path& path);

enum class StateWrite : uint8_t { Write, NothingToWrite };
std::expected<StateWrite, UpdateTrustError> classify_state_write(
    const PersistedUpdateTrustState& stored, const PersistedUpdateTrustState& next);

// The write lock beside the trust file; released when dropped.
class UpdateTrustWriteLease {
  public:
    static std::expected<UpdateTrustWriteLease, UpdateTrustError> acquire(
        const std::filesystem::path& trust_path);

  private:
    explicit UpdateTrustWriteLease(base::FileLock lock) : lock_(std::move(lock)) {}
    base::FileLock lock_;
};

// Validates, locks, re-reads the stored state and writes only a state that
// moves the trust forward. A stored file that cannot be read as a trust state
// (damaged, not merely unreadable) is replaced: it holds no trust to keep.
std::expected<void, UpdateTrustError> save_update_trust_state_to(
    const std::filesystem::path& path, const PersistedUpdateTrustState& state);

}  // namespace vantrel::core::update
