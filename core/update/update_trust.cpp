/*
 * Decides which update keys are in force and what a signed manifest would change about them.
 * resolve_update_trust combines the built-in keys with the stored state into a
 * ResolvedUpdateTrust. evaluate_signed_manifest takes that result, verifies the signature,
 * validates the manifest and plans a disposition, in that order. Nothing is written here: a
 * Persist disposition carries the new state back to the caller. Trust moves in epochs, and within
 * one epoch the highest accepted sequence and its digest keep older or conflicting manifests out.
 */
#include "core/update/update_trust.h"

#include <sodium.h>

#include "base/overloaded.h"

namespace vantrel::core::update {

using Kind = UpdateTrustError::Kind;

// Works on whichever error the variant holds; an alternative that none of the lambdas accepts
// would fail to compile.
std::string to_string(const SignedUpdateEvaluationError& e) {
    return std::visit(
        base::Overloaded{[](const UpdateTrustError& t) { return t.to_string(); },
                         [](UpdateSignatureError s) { return std::string(to_string(s)); },
                         [](UpdateManifestError m) { return std::string(to_string(m)); }},
        e);
}

// Returns 64 lower-case digits. Digests are compared as text with the accepted one, so a change of
// letter case would make equal manifests look different.
std::string sha256_hex(std::string_view bytes) {
    static const int ready = sodium_init();
    (void)ready;
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (unsigned char b : digest) {
        out += DIGITS[b >> 4];
        out += DIGITS[b & 0xF];
    }
    return out;
}

// The stored epoch selects one of three paths. With a baked epoch of 3, a stored 2 is dropped in
// favour of the baked key, a stored 3 must name that same key, and a stored 4 needs a recovery
// proof.
std::expected<ResolvedUpdateTrust, UpdateTrustError> resolve_update_trust(
    const BakedUpdateTrust& baked, const std::optional<PersistedUpdateTrustState>& stored,
    UtcInstant now, UtcInstant floor) {
    if (baked.baked_trust_epoch > MAX_TRUST_EPOCH)
        return std::unexpected(UpdateTrustError(Kind::InvalidBakedKeys));
    auto keys = TrustedUpdateKeys::from_base64(baked.active_key_text, baked.reserve_key_text);
    if (!keys) return std::unexpected(UpdateTrustError(Kind::InvalidBakedKeys));
    // Starting from the baked epoch also resets the sequence to 0 and leaves no accepted digest,
    // so classify_same_epoch_floor will take any sequence as new.
    if (!stored || stored->trust_epoch < baked.baked_trust_epoch) {
        return ResolvedUpdateTrust{baked.baked_trust_epoch,
                                   baked.active_key_text,
                                   keys->active.key_id,
                                   *keys,
                                   0,
                                   std::nullopt,
                                   std::nullopt};
    }
    const PersistedUpdateTrustState& s = *stored;
    if (s.trust_epoch == baked.baked_trust_epoch) {
        // Within the baked epoch the active key cannot differ, neither in its ID nor in its text.
        if (s.active_key_id != keys->active.key_id || s.active_public_key != baked.active_key_text)
            return std::unexpected(UpdateTrustError(Kind::InvalidState));
        return ResolvedUpdateTrust{s.trust_epoch,   s.active_public_key, s.active_key_id,
                                   *keys,           s.highest_sequence,  s.accepted_manifest_sha256,
                                   s.recovery_proof};
    }
    // A later epoch: the stored key stands only on its recovery proof.
    auto bad_proof = std::unexpected(UpdateTrustError(Kind::InvalidRecoveryProof));
    if (!s.recovery_proof) return bad_proof;
    // The proof is checked again on each call and against the baked keys, not the stored ones; the
    // stored active key cannot vouch for itself.
    auto signer =
        verify_update_signature(s.recovery_proof->manifest, s.recovery_proof->signature, *keys);
    // A valid signature by the active key is not enough, as only the reserve key may replace it.
    if (!signer || signer->role != UpdateKeyRole::Reserve) return bad_proof;
    auto proof = validate_signed_manifest(s.recovery_proof->manifest, *signer, now, floor);
    if (!proof) return bad_proof;
    const auto* recovery = std::get_if<validated_status::KeyRecovery>(&proof->status);
    // The proof must be a recovery manifest for exactly the stored epoch. That epoch may lie more
    // than one above the baked one.
    if (!recovery || proof->trust_epoch != s.trust_epoch || proof->sequence != 1) return bad_proof;
    if (recovery->next_active_key.key_id != s.active_key_id ||
        recovery->next_active_key.public_key != s.active_public_key)
        return bad_proof;
    // Pairs the recovered active key with the baked reserve key. This also fails if the two share
    // a key ID.
    auto installed = TrustedUpdateKeys::from_base64(s.active_public_key, baked.reserve_key_text);
    if (!installed) return std::unexpected(UpdateTrustError(Kind::InvalidState));
    return ResolvedUpdateTrust{s.trust_epoch,   s.active_public_key, s.active_key_id,
                               *installed,      s.highest_sequence,  s.accepted_manifest_sha256,
                               s.recovery_proof};
}

// With 7 as the highest accepted sequence, 8 is new, 7 with the same digest was already accepted,
// 7 with another digest conflicts, and 6 is too old. Without an accepted digest, every sequence
// counts as new.
std::expected<SameEpochFreshness, UpdateTrustError> classify_same_epoch_floor(
    const ResolvedUpdateTrust& trust, uint32_t sequence, std::string_view digest) {
    if (!trust.accepted_manifest_sha256 || sequence > trust.highest_sequence)
        return SameEpochFreshness{false};
    if (sequence == trust.highest_sequence) {
        if (digest == *trust.accepted_manifest_sha256) return SameEpochFreshness{true};
        return std::unexpected(UpdateTrustError(Kind::ConflictingSequence));
    }
    return std::unexpected(UpdateTrustError(Kind::OlderSequence));
}

namespace {

std::expected<UpdateTrustDisposition, UpdateTrustError> plan_manifest_trust_update(
    const ResolvedUpdateTrust& trust, const ValidatedManifest& m, std::string_view manifest,
    std::string_view signature) {
    // Comes before the signer, epoch and sequence checks, so a clock behind the floor yields a
    // disposition and never one of their errors.
    if (m.time_status == ManifestTimeStatus::ClockBeforeFloor) return disposition::ClockUntrusted{};
    std::string digest = sha256_hex(manifest);
    auto fail = [](Kind k) { return std::unexpected(UpdateTrustError(k)); };
    if (const auto* recovery = std::get_if<validated_status::KeyRecovery>(&m.status)) {
        const ValidatedRecoveryKey& next = recovery->next_active_key;
        if (m.signer.role == UpdateKeyRole::Active) return fail(Kind::WrongSigner);
        // Copies both texts, so the planned state does not depend on the caller's buffers.
        SignedRecoveryProof proof{Bytes(manifest), Bytes(signature)};
        if (m.trust_epoch == trust.trust_epoch) {
            // The recovery that installed the current key, seen again.
            if (m.sequence != 1 || next.key_id != trust.active_key_id ||
                next.public_key != trust.active_public_key)
                return fail(Kind::UnauthorizedEpoch);
            // Once a later manifest of this epoch was accepted, say sequence 5, the recovery at
            // sequence 1 is reported as OlderSequence.
            auto fresh = classify_same_epoch_floor(trust, 1, digest);
            if (!fresh) return std::unexpected(fresh.error());
            if (fresh->already_accepted) return disposition::AlreadyAccepted{};
            return disposition::Persist{{m.trust_epoch, next.key_id, trust.active_public_key, 1,
                                         std::move(digest), std::move(proof)}};
        }
        // Epochs advance one at a time: from 3, a recovery to 4 is allowed and one to 5 is not.
        if (m.trust_epoch != trust.trust_epoch + 1 || m.sequence != 1)
            return fail(Kind::UnauthorizedEpoch);
        // Installing a new key requires a current time status; the repeated recovery above does
        // not.
        if (m.time_status != ManifestTimeStatus::Current) return fail(Kind::MissingTrustedTime);
        // The next key must differ from the active one in both ID and text.
        if (next.key_id == trust.active_key_id || next.public_key == trust.active_public_key)
            return fail(Kind::InvalidRecoveryProof);
        return disposition::Persist{
            {m.trust_epoch, next.key_id, next.public_key, 1, std::move(digest), std::move(proof)}};
    }
    if (m.trust_epoch != trust.trust_epoch) return fail(Kind::UnauthorizedEpoch);
    // An ordinary manifest needs the active key, so the reserve key can sign nothing but
    // recoveries.
    if (m.signer.role != UpdateKeyRole::Active || m.signer.key_id != trust.active_key_id)
        return fail(Kind::WrongSigner);
    auto fresh = classify_same_epoch_floor(trust, m.sequence, digest);
    if (!fresh) return std::unexpected(fresh.error());
    if (fresh->already_accepted) return disposition::AlreadyAccepted{};
    // The recovery proof is carried along unchanged. resolve_update_trust demands it whenever the
    // stored epoch is above the baked one, so dropping it here would make the saved state fail
    // with InvalidRecoveryProof.
    return disposition::Persist{{m.trust_epoch, m.signer.key_id, trust.active_public_key,
                                 m.sequence, std::move(digest), trust.recovery_proof}};
}

}  // namespace

std::expected<EvaluatedSignedManifest, SignedUpdateEvaluationError> evaluate_signed_manifest(
    const ResolvedUpdateTrust& trust, std::string_view manifest, std::string_view signature,
    UtcInstant now, UtcInstant floor) {
    // Verification runs before the manifest is interpreted, and the signer it returns feeds both
    // later steps.
    auto signer = verify_update_signature(manifest, signature, trust.keys);
    if (!signer) return std::unexpected(SignedUpdateEvaluationError(signer.error()));
    auto validated = validate_signed_manifest(manifest, *signer, now, floor);
    if (!validated) return std::unexpected(SignedUpdateEvaluationError(validated.error()));
    auto plan = plan_manifest_trust_update(trust, *validated, manifest, signature);
    if (!plan) return std::unexpected(SignedUpdateEvaluationError(plan.error()));
    // The validated manifest is moved out only now, since the plan was made from it by reference.
    return EvaluatedSignedManifest{std::move(*plan), std::move(*validated)};
}

}  // namespace vantrel::core::update
