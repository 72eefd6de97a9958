/*
 * Turns the update trust state into JSON text and back, and guards how the stored file is
 * replaced. A load runs from a capped file read through strict parsing and field checks to
 * validate_state. A save validates first, takes the lock file, reads the stored state again under
 * that lock, lets classify_state_write compare old with new, and then writes atomically. The lock
 * has to span the re-read and the write, or a slower writer could put an older state over a newer
 * one. Loading takes no lock.
 */
#include "core/update/update_trust_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "base/capped_file.h"
#include "base/host_process.h"
#include "core/preset/json_tree.h"
#include "core/update/update_manifest.h"

namespace vantrel::core::update {

namespace fs = std::filesystem;
using Kind = UpdateTrustError::Kind;
using json = nlohmann::json;

std::string UpdateTrustError::to_string() const {
    switch (kind) {
        case Kind::Unavailable:
            return fmt::format("update trust state unavailable: {}",
                               io ? io->text : std::string("unknown error"));
        case Kind::InvalidState:
            if (file) return fmt::format("update trust state is invalid ({})", file->string());
            return "update trust state is invalid";
        case Kind::InvalidBakedKeys:
            return "baked update trust keys are invalid";
        case Kind::InvalidRecoveryProof:
            return "update key-recovery proof is invalid";
        case Kind::UnauthorizedEpoch:
            return "update manifest trust epoch is unauthorized";
        case Kind::WrongSigner:
            return "update manifest was not signed by the current active key";
        case Kind::OlderSequence:
            return "update manifest sequence is older than trusted state";
        case Kind::ConflictingSequence:
            return "update manifest conflicts with an accepted sequence";
        case Kind::MissingTrustedTime:
            return "new key recovery requires current trusted time";
    }
    return "update trust state is invalid";
}

namespace {

std::unexpected<UpdateTrustError> invalid() {
    return std::unexpected(UpdateTrustError(Kind::InvalidState));
}

// Thrown by the helpers below and caught in update_trust_state_from_json, so that field reads can
// be nested without a check after each.
struct Refused {};

const json& required(const json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end()) throw Refused{};
    return *it;
}
std::string text(const json& v) {
    if (!v.is_string()) throw Refused{};
    return v.get<std::string>();
}
// nlohmann stores a parsed integer as unsigned only when it is not negative, so -1, 1.0 and "1"
// are all refused. The limit is checked on 64 bits, before a caller narrows the value.
uint64_t number(const json& v, uint64_t max) {
    if (!v.is_number_unsigned() || v.get<uint64_t>() > max) throw Refused{};
    return v.get<uint64_t>();
}

}  // namespace

std::expected<Bytes, UpdateTrustError> decode_bounded_base64(std::string_view t, size_t max) {
    // Refuses oversized text before decoding it. For 65,536 bytes the bound is 4 * 21,846 = 87,384
    // characters, which could also hold 65,537 or 65,538 bytes, so the decoder gets max as well
    // for the exact limit.
    if (t.size() > 4 * ((max + 2) / 3)) return invalid();
    auto bytes = decode_canonical_base64(t, max);
    if (!bytes) return invalid();
    return std::move(*bytes);
}

// Both a save and a parse pass through here. A recovery proof is judged by size alone; its
// signature is not verified at this level.
std::expected<void, UpdateTrustError> validate_state(const PersistedUpdateTrustState& s) {
    if (s.trust_epoch > MAX_TRUST_EPOCH) return invalid();
    if (s.highest_sequence < 1 || s.highest_sequence > MAX_TRUST_SEQUENCE) return invalid();
    if (!is_lower_hex_sha256(s.accepted_manifest_sha256)) return invalid();
    auto id = minisign_public_key_id(s.active_public_key);
    // The id is derived again from the key text, so a state whose two fields name different keys
    // is refused.
    if (!id || *id != s.active_key_id) return invalid();
    if (s.recovery_proof && (s.recovery_proof->manifest.size() > MAX_MANIFEST_BYTES ||
                             s.recovery_proof->signature.size() > MAX_SIGNATURE_BYTES))
        return invalid();
    return {};
}

std::string update_trust_state_json(const PersistedUpdateTrustState& s) {
    nlohmann::ordered_json o;
    o["schema_version"] = 1;
    o["trust_epoch"] = s.trust_epoch;
    o["active_key_id"] = s.active_key_id.uppercase_hex();
    o["active_public_key"] = s.active_public_key;
    o["highest_sequence"] = s.highest_sequence;
    o["accepted_manifest_sha256"] = s.accepted_manifest_sha256;
    // The proof is raw bytes, which need not be UTF-8 as a JSON string must, hence base64. Without
    // a proof the member is left out, not written as null.
    if (s.recovery_proof) {
        nlohmann::ordered_json p;
        p["manifest_base64"] = encode_base64(s.recovery_proof->manifest);
        p["signature_base64"] = encode_base64(s.recovery_proof->signature);
        o["recovery_proof"] = std::move(p);
    }
    return o.dump(2);
}

std::expected<PersistedUpdateTrustState, UpdateTrustError> update_trust_state_from_json(
    std::string_view t) {
    auto doc = preset::parse_strict_json(t);
    // A repeated key is refused because it would leave open which value counts. The nested proof
    // object gets its own check below.
    if (!doc || !doc->is_object() || preset::has_duplicate_keys(*doc)) return invalid();
    uint64_t schema, epoch, sequence;
    std::string key_id_text, public_key, digest;
    std::optional<std::pair<std::string, std::string>> proof_texts;
    try {
        schema = number(required(*doc, "schema_version"), UINT32_MAX);
        epoch = number(required(*doc, "trust_epoch"), UINT16_MAX);
        key_id_text = text(required(*doc, "active_key_id"));
        public_key = text(required(*doc, "active_public_key"));
        sequence = number(required(*doc, "highest_sequence"), UINT32_MAX);
        digest = text(required(*doc, "accepted_manifest_sha256"));
        if (auto it = doc->find("recovery_proof"); it != doc->end() && !it->is_null()) {
            if (!it->is_object() || preset::has_duplicate_keys(*it)) throw Refused{};
            proof_texts.emplace(text(required(*it, "manifest_base64")),
                                text(required(*it, "signature_base64")));
        }
    } catch (const Refused&) {
        return invalid();
    }
    if (schema != 1 || epoch > MAX_TRUST_EPOCH) return invalid();
    if (sequence < 1 || sequence > MAX_TRUST_SEQUENCE) return invalid();
    if (!is_lower_hex_sha256(digest)) return invalid();
    auto key_id = MinisignKeyId::from_uppercase_hex(key_id_text);
    if (!key_id) return invalid();
    auto public_id = minisign_public_key_id(public_key);
    if (!public_id || *public_id != *key_id) return invalid();
    PersistedUpdateTrustState s{
        static_cast<uint16_t>(epoch),    *key_id,           std::move(public_key),
        static_cast<uint32_t>(sequence), std::move(digest), std::nullopt};
    if (proof_texts) {
        auto manifest = decode_bounded_base64(proof_texts->first, MAX_MANIFEST_BYTES);
        auto signature = decode_bounded_base64(proof_texts->second, MAX_SIGNATURE_BYTES);
        if (!manifest || !signature) return invalid();
        s.recovery_proof = SignedRecoveryProof{std::move(*manifest), std::move(*signature)};
    }
    if (auto ok = validate_state(s); !ok) return std::unexpected(ok.error());
    return s;
}

std::expected<std::optional<PersistedUpdateTrustState>, UpdateTrustError>
load_update_trust_state_from(const fs::path& path) {
    // A pipe or device in the file's place is damage, not something to wait on.
    auto data = base::read_capped_file(path, MAX_TRUST_FILE_BYTES);
    if (!data) {
        using K = base::CappedReadError::Kind;
        const auto& e = data.error();
        if (e.kind == K::Missing) return std::optional<PersistedUpdateTrustState>{};
        // The split matters to save_update_trust_state_to, which replaces a file reported as
        // InvalidState but stops on Unavailable. What remains after this test, such as an
        // oversized file or a pipe, is InvalidState.
        if (e.kind == K::Io || e.is_folder())
            return std::unexpected(
                UpdateTrustError::unavailable(base::IoError::from_errno(e.os_error)));
        return std::unexpected(UpdateTrustError::invalid_file(path));
    }
    auto state = update_trust_state_from_json(*data);
    if (!state) return std::unexpected(UpdateTrustError::invalid_file(path));
    return std::optional<PersistedUpdateTrustState>(std::move(*state));
}

std::expected<StateWrite, UpdateTrustError> classify_state_write(
    const PersistedUpdateTrustState& stored, const PersistedUpdateTrustState& next) {
    // Pairs compare epoch first, so (1, 1) is newer than (0, 99,999,999) and the sequence can
    // restart with a new epoch.
    auto old_pair = std::pair(stored.trust_epoch, stored.highest_sequence);
    auto new_pair = std::pair(next.trust_epoch, next.highest_sequence);
    if (new_pair < old_pair) return std::unexpected(UpdateTrustError(Kind::OlderSequence));
    if (new_pair == old_pair) {
        if (next == stored) return StateWrite::NothingToWrite;
        return std::unexpected(UpdateTrustError(Kind::ConflictingSequence));
    }
    // Within an epoch only the sequence and the digest may change; a new key or proof needs a new
    // epoch.
    if (next.trust_epoch == stored.trust_epoch) {
        if (next.active_key_id != stored.active_key_id ||
            next.active_public_key != stored.active_public_key ||
            next.recovery_proof != stored.recovery_proof)
            return invalid();
        return StateWrite::Write;
    }
    // A new epoch must be the direct successor, start at sequence 1 and bring its proof: from (0,
    // 5) only (1, 1) qualifies. The addition is done in int, so it cannot wrap at 65,535.
    if (next.trust_epoch != stored.trust_epoch + 1 || next.highest_sequence != 1 ||
        !next.recovery_proof)
        return invalid();
    return StateWrite::Write;
}

std::expected<UpdateTrustWriteLease, UpdateTrustError> UpdateTrustWriteLease::acquire(
    const fs::path& trust_path) {
    // The lock has its own file because writes replace the trust file, and a lock on that would
    // stay with the old inode.
    fs::path lock_path = trust_path.parent_path() / UPDATE_TRUST_LOCK_NAME;
    base::UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd)
        return std::unexpected(UpdateTrustError::unavailable(base::IoError::from_errno(errno)));
    // The mode given to open applies to a newly created file and is cut by the umask; this sets it
    // for an existing lock file too.
    if (::fchmod(fd.get(), 0600) != 0)
        return std::unexpected(UpdateTrustError::unavailable(base::IoError::from_errno(errno)));
    auto lock = base::FileLock::try_acquire(std::move(fd));
    if (!lock) {
        if (base::is_busy(lock.error()))
            return std::unexpected(UpdateTrustError::unavailable(
                base::IoError{EWOULDBLOCK, "update trust state is being written"}));
        const auto& os = std::get<base::LockOsError>(lock.error()).error;
        return std::unexpected(UpdateTrustError::unavailable(
            base::IoError{os.os_error().value_or(EIO), os.to_string()}));
    }
    return UpdateTrustWriteLease(std::move(*lock));
}

std::expected<void, UpdateTrustError> save_update_trust_state_to(
    const fs::path& path, const PersistedUpdateTrustState& state) {
    // Comes before any disk access, so a refused state leaves no folder or lock file behind.
    if (auto ok = validate_state(state); !ok) return std::unexpected(ok.error());
    std::error_code ec;
    if (!path.parent_path().empty()) fs::create_directories(path.parent_path(), ec);
    if (ec)
        return std::unexpected(
            UpdateTrustError::unavailable(base::IoError::from_errno(ec.value())));
    // Kept in a local until the function returns, so the lock covers the read, the comparison and
    // the write.
    auto lease = UpdateTrustWriteLease::acquire(path);
    if (!lease) return std::unexpected(lease.error());
    auto stored = load_update_trust_state_from(path);
    // InvalidState falls through and the damaged file is overwritten. Unavailable stops the save,
    // since an unreadable file may hold a newer state.
    if (!stored && stored.error().kind != Kind::InvalidState)
        return std::unexpected(stored.error());
    if (stored && *stored) {
        auto write = classify_state_write(**stored, state);
        if (!write) return std::unexpected(write.error());
        if (*write == StateWrite::NothingToWrite) return {};
    }
    std::string out = update_trust_state_json(state);
    // The largest proof takes 87,384 + 16,384 = 103,768 base64 characters, leaving 27,304 bytes
    // for the other fields. Without this check a save could produce a file that the next load
    // refuses.
    if (out.size() > MAX_TRUST_FILE_BYTES) return invalid();
    auto written = base::atomic_write_private_json(path, out);
    if (!written) return std::unexpected(UpdateTrustError::unavailable(written.error()));
    return {};
}

}  // namespace vantrel::core::update
