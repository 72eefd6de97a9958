#pragma once
// Detached minisign signatures of the update manifest: a strict envelope
// (fixed sizes, four lines, canonical base64, prehashed Ed25519 only) over the
// standard minisign scheme, checked against the active and the reserve key.
// Pure functions; no I/O.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::core::update {

inline constexpr size_t MAX_MANIFEST_BYTES = 65'536;
inline constexpr size_t MAX_SIGNATURE_BYTES = 12'288;

// Bytes as received over the wire; text views alias them.
using Bytes = std::string;

// The 8-byte key number, in the order it appears inside key and signature blocks.
struct MinisignKeyId {
    std::array<uint8_t, 8> bytes{};

    // Exactly 16 digits 0-9 / A-F: the bytes read as a little-endian u64.
    static std::optional<MinisignKeyId> from_uppercase_hex(std::string_view text);
    std::string uppercase_hex() const;
    bool operator==(const MinisignKeyId&) const = default;
};

enum class UpdateKeyRole : uint8_t { Active = 0, Reserve = 1 };

enum class UpdateSignatureError : uint8_t {
    ManifestTooLarge = 0,
    SignatureTooLarge = 1,
    InvalidEncoding = 2,
    InvalidTrustedKey = 3,
    DuplicateKeyId = 4,
    UnknownKeyId = 5,
    VerificationFailed = 6,
};
std::string_view to_string(UpdateSignatureError e);

struct TrustedUpdateKey {
    std::array<uint8_t, 32> public_key{};
    MinisignKeyId key_id;
    UpdateKeyRole role = UpdateKeyRole::Active;
};

struct TrustedUpdateKeys {
    TrustedUpdateKey active;
    TrustedUpdateKey reserve;

    static std::expected<TrustedUpdateKeys, UpdateSignatureError> from_base64(
        std::string_view active_text, std::string_view reserve_text);
};

struct VerifiedUpdateSignature {
    UpdateKeyRole role = UpdateKeyRole::Active;
    MinisignKeyId key_id;
    bool operator==(const VerifiedUpdateSignature&) const = default;
};

std::expected<MinisignKeyId, UpdateSignatureError> minisign_public_key_id(std::string_view text);

std::expected<VerifiedUpdateSignature, UpdateSignatureError> verify_update_signature(
    std::string_view manifest, std::string_view signature, const TrustedUpdateKeys& keys);

// Standard padded base64 (RFC 4648 alphabet) and its one canonical reading:
// the text must be exactly what encoding the decoded bytes gives back.
std::string encode_base64(std::string_view bytes);
std::optional<Bytes> decode_canonical_base64(std::string_view text, size_t max_len);

}  // namespace vantrel::core::update
