/*
 * Checks a detached Minisign signature over an update manifest against a pair of known keys.
 * Signature text goes through line splitting, prefix and length checks and strict base64 decoding
 * into an Envelope; its key ID then picks the active or the reserve key, and two Ed25519 checks
 * decide the outcome. Key texts pass through the same strict decoder before they become a
 * TrustedUpdateKeys pair. Failures travel as empty optionals inside the helpers and turn into an
 * UpdateSignatureError at the public functions. The only shared state is libsodium's one-time
 * initialisation, which the functions calling libsodium trigger themselves.
 */
#include "core/update/update_signature.h"

#include <sodium.h>

#include <cstring>

#include "base/text_checks.h"

namespace vantrel::core::update {

namespace {

// 2 algorithm bytes, 8 key ID bytes and 32 Ed25519 key bytes; in base64 that is 56 characters
// without padding.
constexpr size_t PUBLIC_KEY_BYTES = 42;
// 2 algorithm bytes, 8 key ID bytes and a 64-byte signature; in base64 that is 100 characters, the
// last one "=".
constexpr size_t SIGNATURE_BLOCK_BYTES = 74;
constexpr size_t GLOBAL_SIGNATURE_BYTES = 64;
constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
constexpr size_t MAX_UNTRUSTED_COMMENT = 1'024;
constexpr size_t MAX_TRUSTED_COMMENT = 8'192;

// The function-local static runs sodium_init at the first call only, and concurrent first callers
// wait until it is done.
void ensure_sodium() {
    static const int ready = sodium_init();
    (void)ready;
}

const uint8_t* u8(std::string_view s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

// The decoder only enforces n as an upper bound, so the size comparison is what refuses shorter
// data, including the empty result of an empty text. Callers can then index and copy at fixed
// offsets below n.
std::optional<Bytes> decode_exact(std::string_view text, size_t n) {
    auto bytes = decode_canonical_base64(text, n);
    if (!bytes || bytes->size() != n) return std::nullopt;
    return bytes;
}

struct Envelope {
    std::array<uint8_t, 64> signature{};
    MinisignKeyId key_id;
    // A view into the signature text given to parse_envelope, so that text must outlive the
    // Envelope.
    std::string_view trusted_comment;
    std::array<uint8_t, 64> global_signature{};
};

// Four lines, each ending in "\n" or "\r\n"; the last line end may be missing.
std::optional<std::array<std::string_view, 4>> exact_signature_lines(std::string_view text) {
    // Removes one line end at most. A "\r" before it stays and is stripped in the loop as part of
    // the fourth line.
    if (text.ends_with('\n')) text.remove_suffix(1);
    std::array<std::string_view, 4> lines;
    for (size_t i = 0; i < 4; ++i) {
        size_t nl = text.find('\n');
        // The first three rounds need a newline and the fourth must not find one. Three lines fail
        // at i == 2; a fifth line or an extra blank one leaves a newline that fails at i == 3.
        if ((nl == std::string_view::npos) != (i == 3)) return std::nullopt;
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // One "\r" has been stripped from the end, so any left over lies inside the line or is
        // doubled.
        if (line.find('\r') != std::string_view::npos) return std::nullopt;
        lines[i] = line;
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    }
    return lines;
}

std::optional<Envelope> parse_envelope(std::string_view text) {
    auto lines = exact_signature_lines(text);
    if (!lines) return std::nullopt;
    const auto& [untrusted, block, trusted, global] = *lines;
    // Lengths count bytes, not characters. This comment is checked for shape only and is not kept
    // in the Envelope.
    if (!untrusted.starts_with(UNTRUSTED_PREFIX) ||
        untrusted.size() > UNTRUSTED_PREFIX.size() + MAX_UNTRUSTED_COMMENT)
        return std::nullopt;
    if (!trusted.starts_with(TRUSTED_PREFIX) ||
        trusted.size() > TRUSTED_PREFIX.size() + MAX_TRUSTED_COMMENT)
        return std::nullopt;
    auto sig = decode_exact(block, SIGNATURE_BLOCK_BYTES);
    // "ED": the prehashed algorithm; the legacy "Ed" signs the raw file.
    if (!sig || (*sig)[0] != 'E' || (*sig)[1] != 'D') return std::nullopt;
    auto glob = decode_exact(global, GLOBAL_SIGNATURE_BYTES);
    if (!glob) return std::nullopt;
    Envelope e;
    // The block is laid out as algorithm at 0-1, key ID at 2-9 and signature at 10-73;
    // decode_exact has already fixed its size at 74.
    std::memcpy(e.key_id.bytes.data(), sig->data() + 2, 8);
    std::memcpy(e.signature.data(), sig->data() + 10, 64);
    std::memcpy(e.global_signature.data(), glob->data(), 64);
    e.trusted_comment = trusted.substr(TRUSTED_PREFIX.size());
    return e;
}

std::expected<TrustedUpdateKey, UpdateSignatureError> parse_key(std::string_view text,
                                                                UpdateKeyRole role) {
    auto id = minisign_public_key_id(text);
    if (!id) return std::unexpected(id.error());
    // Decodes the text again because minisign_public_key_id returns just the ID; the key itself
    // starts at byte 10, after the algorithm and the ID.
    auto raw = decode_exact(text, PUBLIC_KEY_BYTES);
    if (!raw) return std::unexpected(UpdateSignatureError::InvalidTrustedKey);
    TrustedUpdateKey key;
    key.key_id = *id;
    key.role = role;
    std::memcpy(key.public_key.data(), raw->data() + 10, 32);
    return key;
}

// Both signatures must hold under the same key: the first covers the manifest's digest, the global
// one covers the first signature followed by the trusted comment.
bool verify_prehashed(const TrustedUpdateKey& key, const Envelope& env, std::string_view manifest) {
    if (env.key_id != key.key_id) return false;
    ensure_sodium();
    // The unkeyed BLAKE2b digest has the full 64 bytes. The output length is an input to BLAKE2b,
    // so a shorter digest would be a different hash and not a prefix of this one.
    std::array<uint8_t, crypto_generichash_BYTES_MAX> digest{};
    if (crypto_generichash(digest.data(), digest.size(), u8(manifest), manifest.size(), nullptr,
                           0) != 0)
        return false;
    if (crypto_sign_verify_detached(env.signature.data(), digest.data(), digest.size(),
                                    key.public_key.data()) != 0)
        return false;
    std::string global_message(reinterpret_cast<const char*>(env.signature.data()),
                               env.signature.size());
    // The comment is appended without its "trusted comment: " prefix, which parse_envelope cut
    // off; with the prefix, the signed message would differ.
    global_message.append(env.trusted_comment);
    return crypto_sign_verify_detached(env.global_signature.data(), u8(global_message),
                                       global_message.size(), key.public_key.data()) == 0;
}

}  // namespace

std::string_view to_string(UpdateSignatureError e) {
    switch (e) {
        case UpdateSignatureError::ManifestTooLarge:
            return "update manifest exceeds its size limit";
        case UpdateSignatureError::SignatureTooLarge:
            return "update signature exceeds its size limit";
        case UpdateSignatureError::InvalidEncoding:
            return "update signature has invalid Minisign encoding";
        case UpdateSignatureError::InvalidTrustedKey:
            return "trusted update public key is invalid";
        case UpdateSignatureError::DuplicateKeyId:
            return "active and reserve update keys share one key ID";
        case UpdateSignatureError::UnknownKeyId:
            return "update signature uses an unknown key ID";
        case UpdateSignatureError::VerificationFailed:
            return "update signature verification failed";
    }
    // Reached only by a value that is none of the enumerators.
    return "update signature verification failed";
}

std::optional<MinisignKeyId> MinisignKeyId::from_uppercase_hex(std::string_view text) {
    if (text.size() != 16) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        uint64_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint64_t>(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint64_t>(c - 'A' + 10);
        else
            return std::nullopt;
        // Sixteen digits of 4 bits fill the 64 bits exactly, so no shift loses a digit.
        value = (value << 4) | digit;
    }
    MinisignKeyId id;
    // The lowest byte goes first: "00000000000000A1" gives bytes[0] = 0xA1 and zeros after it.
    for (size_t i = 0; i < 8; ++i) id.bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    return id;
}

std::string MinisignKeyId::uppercase_hex() const {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string out(16, '0');
    for (size_t i = 0; i < 8; ++i) {
        uint8_t b = bytes[7 - i];
        out[2 * i] = DIGITS[b >> 4];
        out[2 * i + 1] = DIGITS[b & 0xF];
    }
    return out;
}

std::string encode_base64(std::string_view bytes) {
    ensure_sodium();
    // The length macro counts a terminating NUL, so 42 bytes reserve 57 characters and the resize
    // below leaves 56.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), u8(bytes), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::optional<Bytes> decode_canonical_base64(std::string_view text, size_t max_len) {
    ensure_sodium();
    // In the limit below, the 2 allows for padding: 64 bytes take 88 characters, and 88 / 4 * 3 =
    // 66 is still accepted for max_len 64.
    if (text.empty()) return Bytes{};
    // A text that could not decode within the limit is refused before decoding.
    if (text.size() / 4 * 3 > max_len + 2) return std::nullopt;
    // The extra 3 bytes make room for a text whose length is no multiple of 4, which the division
    // rounds down.
    Bytes out(text.size() / 4 * 3 + 3, '\0');
    size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    // With an end pointer, the decoder may stop at a foreign character and still report success,
    // so the end must be the text's own.
    if (end != text.data() + text.size() || len > max_len) return std::nullopt;
    out.resize(len);
    // Leaves one spelling per value: the byte 0x41 is accepted as "QQ==" and in no other form.
    if (encode_base64(out) != text) return std::nullopt;
    return out;
}

std::expected<MinisignKeyId, UpdateSignatureError> minisign_public_key_id(std::string_view text) {
    auto raw = decode_exact(text, PUBLIC_KEY_BYTES);
    // Public keys carry "Ed", although the signature blocks accepted here carry "ED".
    if (!raw || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return std::unexpected(UpdateSignatureError::InvalidTrustedKey);
    MinisignKeyId id;
    std::memcpy(id.bytes.data(), raw->data() + 2, 8);
    return id;
}

std::expected<TrustedUpdateKeys, UpdateSignatureError> TrustedUpdateKeys::from_base64(
    std::string_view active_text, std::string_view reserve_text) {
    auto active = parse_key(active_text, UpdateKeyRole::Active);
    if (!active) return std::unexpected(active.error());
    auto reserve = parse_key(reserve_text, UpdateKeyRole::Reserve);
    if (!reserve) return std::unexpected(reserve.error());
    // verify_update_signature selects by key ID and tries the active key first, so with equal IDs
    // the reserve key could never be chosen.
    if (active->key_id == reserve->key_id)
        return std::unexpected(UpdateSignatureError::DuplicateKeyId);
    return TrustedUpdateKeys{*active, *reserve};
}

std::expected<VerifiedUpdateSignature, UpdateSignatureError> verify_update_signature(
    std::string_view manifest, std::string_view signature, const TrustedUpdateKeys& keys) {
    if (manifest.size() > MAX_MANIFEST_BYTES)
        return std::unexpected(UpdateSignatureError::ManifestTooLarge);
    if (signature.size() > MAX_SIGNATURE_BYTES)
        return std::unexpected(UpdateSignatureError::SignatureTooLarge);
    if (!base::text::is_valid_utf8(signature))
        return std::unexpected(UpdateSignatureError::InvalidEncoding);
    auto env = parse_envelope(signature);
    if (!env) return std::unexpected(UpdateSignatureError::InvalidEncoding);
    // The ID only selects a key and is not covered by either signature. A block relabelled with
    // the other key's ID is checked with that other key and fails there.
    const TrustedUpdateKey* key = nullptr;
    if (env->key_id == keys.active.key_id)
        key = &keys.active;
    else if (env->key_id == keys.reserve.key_id)
        key = &keys.reserve;
    else
        return std::unexpected(UpdateSignatureError::UnknownKeyId);
    if (!verify_prehashed(*key, *env, manifest))
        return std::unexpected(UpdateSignatureError::VerificationFailed);
    // The role comes from the matching entry in keys, not from anything the signature text says.
    return VerifiedUpdateSignature{key->role, key->key_id};
}

}  // namespace vantrel::core::update
