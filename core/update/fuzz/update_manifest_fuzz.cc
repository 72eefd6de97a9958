// libFuzzer target for the update check's outside input: the release manifest
// and its minisign signature as a server sends them. The input is the
// manifest, then optionally a zero byte and a signature text: the signature is
// read against a fixed key (never a crash, and only a true signature by that
// key verifies); the manifest is then signed with that key, which must verify,
// and validated as a signed manifest is.
#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/update/update_manifest.h"
#include "core/update/update_signature.h"

using namespace vantrel::core::update;

namespace {

struct FixedKey {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    unsigned char id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    TrustedUpdateKeys keys;

    FixedKey() {
        if (sodium_init() < 0) std::abort();
        unsigned char seed[crypto_sign_SEEDBYTES] = {42};
        crypto_sign_seed_keypair(pk, sk, seed);
        std::memcpy(keys.active.public_key.data(), pk, 32);
        std::memcpy(keys.active.key_id.bytes.data(), id, 8);
        keys.reserve = keys.active;
        keys.reserve.role = UpdateKeyRole::Reserve;
        keys.reserve.key_id.bytes[0] ^= 0xff;
    }
    // The signature file minisign writes for `bytes` (its prehashed form).
    std::string sign(std::string_view bytes) const {
        unsigned char digest[64];
        crypto_generichash(digest, 64, reinterpret_cast<const unsigned char*>(bytes.data()),
                           bytes.size(), nullptr, 0);
        unsigned char sig[64];
        crypto_sign_detached(sig, nullptr, digest, 64, sk);
        const std::string comment = "timestamp:1796083200\tfile:latest.json";
        const std::string global_msg =
            std::string(reinterpret_cast<const char*>(sig), 64) + comment;
        unsigned char global[64];
        crypto_sign_detached(global, nullptr,
                             reinterpret_cast<const unsigned char*>(global_msg.data()),
                             global_msg.size(), sk);
        return "untrusted comment: signature\n" +
               encode_base64("ED" + std::string(reinterpret_cast<const char*>(id), 8) +
                             std::string(reinterpret_cast<const char*>(sig), 64)) +
               "\ntrusted comment: " + comment + "\n" +
               encode_base64(std::string(reinterpret_cast<const char*>(global), 64)) + "\n";
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FixedKey key;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t zero = input.find('\0');
    const std::string_view manifest = input.substr(0, zero);
    if (zero != std::string_view::npos) {
        const std::string_view signature = input.substr(zero + 1);
        auto verified = verify_update_signature(manifest, signature, key.keys);
        if (verified && signature != key.sign(manifest)) {
            // Another text that verifies must still be a signature of ours.
            if (verified->key_id != key.keys.active.key_id) std::abort();
        }
    }
    (void)read_wire_manifest(manifest);
    const auto signed_by_us = verify_update_signature(manifest, key.sign(manifest), key.keys);
    // A manifest of any bytes within the size limit verifies when truly signed.
    if (!signed_by_us) {
        if (signed_by_us.error() != UpdateSignatureError::ManifestTooLarge) std::abort();
        return 0;
    }
    (void)validate_signed_manifest(manifest, *signed_by_us, UtcInstant{1'796'169'600, 0},
                                   UtcInstant{1'795'274'277, 0});
    return 0;
}
