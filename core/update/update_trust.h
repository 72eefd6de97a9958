#pragma once
// The trust in force for one update check (built-in keys plus the stored
// state, a stored key recovery re-verified from scratch) and what a fetched
// manifest does to it. Pure functions; nothing here writes.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/update/update_manifest.h"
#include "core/update/update_signature.h"
#include "core/update/update_trust_store.h"

namespace vantrel::core::update {

struct BakedUpdateTrust {
    std::string active_key_text;
    std::string reserve_key_text;
    uint16_t baked_trust_epoch = 0;
};

struct ResolvedUpdateTrust {
    uint16_t trust_epoch = 0;
    std::string active_public_key;
    MinisignKeyId active_key_id;
    TrustedUpdateKeys keys;
    uint32_t highest_sequence = 0;
    std::optional<std::string> accepted_manifest_sha256;
    std::optional<SignedRecoveryProof> recovery_proof;

    const TrustedUpdateKeys& trusted_keys() const { return keys; }
};

struct SameEpochFreshness {
    bool already_accepted = false;
};

namespace disposition {
struct Persist {
    PersistedUpdateTrustState state;
};
struct AlreadyAccepted {};
struct ClockUntrusted {};
}  // namespace disposition
using UpdateTrustDisposition =
    std::variant<disposition::Persist, disposition::AlreadyAccepted, disposition::ClockUntrusted>;

struct EvaluatedSignedManifest {
    UpdateTrustDisposition disposition;
    ValidatedManifest manifest;
};

// Its text is the carried error's text.
using SignedUpdateEvaluationError =
    std::variant<UpdateTrustError, UpdateSignatureError, UpdateManifestError>;
std::string to_string(const SignedUpdateEvaluationError& e);

// SHA-256 as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

std::expected<ResolvedUpdateTrust, UpdateTrustError> resolve_update_trust(
    const BakedUpdateTrust& baked, const std::optional<PersistedUpdateTrustState>& stored,
    UtcInstant now, UtcInstant trusted_time_floor);

std::expected<SameEpochFreshness, UpdateTrustError> classify_same_epoch_floor(
    const ResolvedUpdateTrust& trust, uint32_t sequence, std::string_view digest);

std::expected<EvaluatedSignedManifest, SignedUpdateEvaluationError> evaluate_signed_manifest(
    const ResolvedUpdateTrust& trust, std::string_view manifest, std::string_view signature,
    UtcInstant now, UtcInstant trusted_time_floor);

}  // namespace vantrel::core::update
