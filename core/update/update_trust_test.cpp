/*
 * Checks the update trust rules in memory, with no files or network: baked keys and an optional
 * stored state are resolved into the trust in force, a signed manifest is evaluated against it,
 * and the state it asks to persist goes into the next resolution. The tests walk that loop through
 * growing sequences, a key recovery and damaged stored states. Signatures cover exact bytes, so a
 * manifest text and its signature travel together. Refusals are compared by their whole message,
 * so rewording an error breaks these tests.
 */
#include "core/update/update_trust.h"

#include <gtest/gtest.h>

#include "core/update/testing/update_fixture.h"

namespace vantrel::core::update {
namespace {

using namespace test_support;
using Kind = UpdateTrustError::Kind;
using Json = nlohmann::ordered_json;

struct Signed {
    std::string manifest, signature;
};
// The document is dumped once and that same text is both signed and returned, because another dump
// with different formatting would no longer match the signature.
Signed sign(const Json& doc, const MinisignKey& key) {
    std::string text = doc.dump(2);
    return {text, key.sign(text)};
}

// The last value is the trust epoch; starting at 0 makes 1 the epoch of the first key recovery.
BakedUpdateTrust baked() {
    return {active_key().public_key, reserve_key().public_key, 0};
}

// For inputs that must resolve; cases that expect a refusal call resolve_update_trust directly.
ResolvedUpdateTrust resolve(const std::optional<PersistedUpdateTrustState>& stored,
                            UtcInstant now = NOW) {
    auto t = resolve_update_trust(baked(), stored, now, FLOOR);
    EXPECT_TRUE(t.has_value()) << (t ? "" : t.error().to_string());
    return *t;
}

// Any success gives "accepted", whatever its disposition, so a manifest let through by mistake
// shows up as a plain string mismatch.
std::string eval_error(const ResolvedUpdateTrust& trust, const Signed& s, UtcInstant now = NOW) {
    auto r = evaluate_signed_manifest(trust, s.manifest, s.signature, now, FLOOR);
    return r ? std::string("accepted") : to_string(r.error());
}

// Yields the state a caller would store. Acceptance alone is not enough: a manifest that is
// already accepted has no Persist disposition and fails the test here.
PersistedUpdateTrustState persisted(const ResolvedUpdateTrust& trust, const Signed& s,
                                    UtcInstant now = NOW) {
    auto r = evaluate_signed_manifest(trust, s.manifest, s.signature, now, FLOOR);
    EXPECT_TRUE(r.has_value()) << (r ? "" : to_string(r.error()));
    const auto* p = std::get_if<disposition::Persist>(&r->disposition);
    EXPECT_NE(p, nullptr);
    return p ? p->state : PersistedUpdateTrustState{};
}

// The epoch comes first here, while manifest() takes the sequence before the epoch. The key ID is
// computed from the key text, so the two agree, and the text must be a valid public key.
Json recovery(uint64_t epoch, uint64_t sequence, const std::string& key_text) {
    Json m = manifest("key_recovery", sequence, epoch);
    m["next_active_key"] = {{"key_id", minisign_public_key_id(key_text)->uppercase_hex()},
                            {"public_key", key_text}};
    return m;
}

// False covers both a refusal and a manifest that still has to be persisted.
bool already_accepted(const ResolvedUpdateTrust& trust, const Signed& s, UtcInstant now = NOW) {
    auto r = evaluate_signed_manifest(trust, s.manifest, s.signature, now, FLOOR);
    return r && std::holds_alternative<disposition::AlreadyAccepted>(r->disposition);
}

TEST(UpdateTrust, SequencesWithinAnEpochOnlyGrow) {
    auto first = sign(manifest("active", 7), active_key());
    auto fresh = resolve(std::nullopt);
    auto s7 = persisted(fresh, first);
    EXPECT_EQ(s7.highest_sequence, 7u);
    EXPECT_EQ(s7.trust_epoch, 0u);
    EXPECT_EQ(s7.active_key_id, *minisign_public_key_id(active_key().public_key));
    EXPECT_EQ(s7.accepted_manifest_sha256, sha256_hex(first.manifest));
    EXPECT_FALSE(s7.recovery_proof.has_value());

    // This trust stays at sequence 7 for the rest of the test, since evaluating a manifest does
    // not change it; that is why sequence 8 can be accepted twice below.
    auto trust = resolve(s7);
    EXPECT_TRUE(already_accepted(trust, first));
    // The same number 7 over different bytes: its digest differs from the stored one, so it is a
    // conflict and not a repeat.
    Json other7 = manifest("active", 7);
    other7["message"] = "a different manifest at the same sequence";
    EXPECT_EQ(eval_error(trust, sign(manifest("active", 6), active_key())),
              "update manifest sequence is older than trusted state");
    EXPECT_EQ(eval_error(trust, sign(other7, active_key())),
              "update manifest conflicts with an accepted sequence");
    EXPECT_EQ(persisted(trust, sign(manifest("active", 8), active_key())).highest_sequence, 8u);
    // Sequence 9 is new enough, but an ordinary manifest cannot move the epoch from 0 to 1.
    EXPECT_EQ(eval_error(trust, sign(manifest("active", 9, 1), active_key())),
              "update manifest trust epoch is unauthorized");
    // The reserve key is known and its signature is good, yet it may not sign a manifest with
    // status "active".
    EXPECT_EQ(eval_error(trust, sign(manifest("active", 9), reserve_key())),
              "update manifest status is unauthorized for its signer");

    // Before the trusted floor nothing is judged or stored, not even an older sequence.
    auto r = evaluate_signed_manifest(trust, sign(manifest("active", 2), active_key()).manifest,
                                      sign(manifest("active", 2), active_key()).signature,
                                      {FLOOR.secs - 1, 0}, FLOOR);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(std::holds_alternative<disposition::ClockUntrusted>(r->disposition));
    // An expired ordinary manifest still advances the sequence.
    EXPECT_EQ(
        persisted(trust, sign(manifest("active", 8), active_key()), {PUBLISHED + 100 * 86'400, 0})
            .highest_sequence,
        8u);
    // The well-known SHA-256 test vector for "abc"; it also pins the lowercase hex form of the
    // digest.
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(UpdateTrust, KeyRecoveryInstallsTheNextKey) {
    const std::string& next = minisign_key("next").public_key;
    auto trust = resolve(std::nullopt);
    auto rec = sign(recovery(1, 1, next), reserve_key());
    auto installed = persisted(trust, rec);
    EXPECT_EQ(installed.trust_epoch, 1u);
    EXPECT_EQ(installed.highest_sequence, 1u);
    EXPECT_EQ(installed.active_public_key, next);
    // Both the manifest and its signature are kept, byte for byte, because a later resolution has
    // to verify them again.
    ASSERT_TRUE(installed.recovery_proof.has_value());
    EXPECT_EQ(installed.recovery_proof->manifest, rec.manifest);
    EXPECT_EQ(installed.recovery_proof->signature, rec.signature);

    // From epoch 0 a recovery must carry epoch 1 and open it at sequence 1: (1, 2) breaks the
    // second condition and (2, 1) the first.
    EXPECT_EQ(eval_error(trust, sign(recovery(1, 2, next), reserve_key())),
              "update manifest trust epoch is unauthorized");
    EXPECT_EQ(eval_error(trust, sign(recovery(2, 1, next), reserve_key())),
              "update manifest trust epoch is unauthorized");
    // A recovery that is not yet installed is refused 91 days after publication, unlike the
    // ordinary manifest above, which still advances the sequence after 100 days.
    EXPECT_EQ(eval_error(trust, rec, {PUBLISHED + 91 * 86'400, 0}),
              "new key recovery requires current trusted time");
    // The next key must differ from the active key it replaces.
    EXPECT_EQ(eval_error(trust, sign(recovery(1, 1, active_key().public_key), reserve_key())),
              "update key-recovery proof is invalid");
    // The active key cannot name its own successor; only the reserve key's signature carries a
    // recovery.
    EXPECT_EQ(eval_error(trust, sign(recovery(1, 1, next), active_key())),
              "update manifest status is unauthorized for its signer");

    // The next check runs on the installed key; the proof is checked again from scratch,
    // and stays good after it has expired.
    auto later = resolve(installed, {PUBLISHED + 200 * 86'400, 0});
    EXPECT_EQ(later.keys.active.key_id, *minisign_public_key_id(next));
    EXPECT_EQ(later.keys.reserve.key_id, *minisign_public_key_id(reserve_key().public_key));
    EXPECT_TRUE(already_accepted(later, rec, {PUBLISHED + 200 * 86'400, 0}));
    // Sequences go on from the recovery's 1 inside the new epoch, now signed by the installed key.
    auto ordinary =
        persisted(resolve(installed), sign(manifest("active", 2, 1), minisign_key("next")));
    EXPECT_EQ(ordinary.highest_sequence, 2u);
    // An ordinary manifest carries the proof along unchanged; without it the next resolution would
    // refuse the installed key.
    EXPECT_EQ(ordinary.recovery_proof, installed.recovery_proof);
    // The replaced key is no longer known at all.
    EXPECT_EQ(eval_error(resolve(installed), sign(manifest("active", 2, 1), active_key())),
              "update signature uses an unknown key ID");
}

TEST(UpdateTrust, ResolutionChecksTheStoredState) {
    const std::string& next = minisign_key("next").public_key;
    auto installed = persisted(resolve(std::nullopt), sign(recovery(1, 1, next), reserve_key()));
    // The ASSERT returns from the lambda only, so one failing case does not keep the later ones
    // from running.
    auto expect_error = [](const std::optional<PersistedUpdateTrustState>& stored,
                           BakedUpdateTrust b, const char* text) {
        auto r = resolve_update_trust(b, stored, NOW, FLOOR);
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_EQ(r.error().to_string(), text);
    };
    // Each copy below spoils one aspect of a state that is otherwise good.
    auto no_proof = installed;
    no_proof.recovery_proof.reset();
    expect_error(no_proof, baked(), "update key-recovery proof is invalid");
    // The signature does match the proof's bytes, but it was made by the active key instead of the
    // reserve key.
    auto forged = installed;
    forged.recovery_proof->signature = active_key().sign(forged.recovery_proof->manifest);
    expect_error(forged, baked(), "update key-recovery proof is invalid");
    // Key and key ID agree with each other here, so only the comparison with the key named in the
    // proof can expose the swap.
    auto swapped = installed;
    swapped.active_public_key = minisign_key("stranger").public_key;
    swapped.active_key_id = *minisign_public_key_id(swapped.active_public_key);
    expect_error(swapped, baked(), "update key-recovery proof is invalid");

    // Well formed in itself, but at the baked epoch 0 the active key has to be the baked one, and
    // this state names another.
    PersistedUpdateTrustState other_key{0, *minisign_public_key_id(next), next,
                                        3, std::string(64, 'a'),          {}};
    expect_error(other_key, baked(), "update trust state is invalid");
    // No stored state is involved in these three: one key in both roles, key text that is too
    // short, and an epoch of 10'000.
    expect_error(std::nullopt, {active_key().public_key, active_key().public_key, 0},
                 "baked update trust keys are invalid");
    expect_error(std::nullopt, {"RWQ", reserve_key().public_key, 0},
                 "baked update trust keys are invalid");
    expect_error(std::nullopt, {active_key().public_key, reserve_key().public_key, 10'000},
                 "baked update trust keys are invalid");

    // A build with a newer epoch starts from its own keys and ignores older state.
    auto newer = resolve_update_trust({next, reserve_key().public_key, 2}, installed, NOW, FLOOR);
    // The baked epoch 2 outranks the stored epoch 1, so no accepted digest is carried over and the
    // sequence starts afresh.
    ASSERT_TRUE(newer.has_value());
    EXPECT_EQ(newer->trust_epoch, 2u);
    EXPECT_FALSE(newer->accepted_manifest_sha256.has_value());
}

}  // namespace
}  // namespace vantrel::core::update
