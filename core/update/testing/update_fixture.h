/*
 * Builds the inputs of the update tests: a JSON document from `manifest`, which a case can alter
 * and dump, and a signature over exactly those bytes from one of two key types. MinisignKey runs
 * the command line tool, while SodiumKey assembles the same four-line envelope in memory. Signing
 * has to come last, since a later change to the text breaks the signature. Dates are set around
 * PUBLISHED, with FLOOR and NOW chosen to fit, so the unaltered document is current at NOW.
 */
#pragma once
// Test helpers for the update check: minisign keys made at test time with the
// real `minisign` tool, manifests signed with them, and manifest documents
// built as JSON for the cases to change.

#include <fmt/format.h>
#include <sodium.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/testing/temp_dir.h"
#include "core/update/update_check.h"
#include "core/update/update_manifest.h"
#include "core/update/update_signature.h"

namespace vantrel::core::update {

// Readable outcomes in failure messages.
inline void PrintTo(const UpdateCheckOutcome& o, std::ostream* os) {
    *os << "outcome #" << o.index();
    if (const auto* f = std::get_if<outcome::CheckFailed>(&o)) *os << " \"" << f->message << "\"";
    if (auto url = o.download_url()) *os << " download " << *url;
}

}  // namespace vantrel::core::update

namespace vantrel::core::update::test_support {

using base::test_support::read_file;
using base::test_support::TempDir;

inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A missing tool gives a non-zero status just as a failed run does, so callers do not go on to
// read files that were never written.
inline void run_or_throw(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

struct MinisignKey {
    std::filesystem::path secret_file;
    std::string public_key;  // the 56-character text

    // The detached signature file `minisign -S` writes for `bytes`.
    std::string sign(std::string_view bytes,
                     std::string_view trusted_comment = "timestamp:1 file:latest.json",
                     bool legacy = false) const {
        // Message and signature have fixed names beside the key, so calls for one key must not
        // overlap.
        std::filesystem::path dir = secret_file.parent_path();
        std::filesystem::path msg = dir / "message";
        write_file(msg, bytes);
        std::filesystem::remove(dir / "message.minisig");
        // -W means a key without a password, and stdin is /dev/null, so the tool cannot stop to
        // ask for one. Paths and comment stand in single quotes for the shell and must contain
        // none themselves.
        run_or_throw("minisign -S -W -q -s '" + secret_file.string() + "' -m '" + msg.string() +
                     "' -t '" + std::string(trusted_comment) + "'" + (legacy ? " -l" : "") +
                     " </dev/null >/dev/null");
        return read_file(dir / "message.minisig");
    }
};

// Keys live for the whole test program: making one costs a process start.
// Threads of one test may ask for the same key at once: one makes it.
inline const MinisignKey& minisign_key(const std::string& name) {
    static TempDir dir("vantrel-update-keys");
    static std::map<std::string, MinisignKey> keys;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    // The lock is held until the key is made, so a second caller for the same name waits and then
    // finds the finished entry here.
    if (auto it = keys.find(name); it != keys.end()) return it->second;
    std::filesystem::path sub = dir / name;
    std::filesystem::create_directories(sub);
    run_or_throw("minisign -G -W -f -p '" + (sub / "key.pub").string() + "' -s '" +
                 (sub / "key.sec").string() + "' </dev/null >/dev/null");
    std::string pub = read_file(sub / "key.pub");
    // The key is the file's second line: 2 bytes of algorithm, 8 of key id and 32 of key make 42
    // bytes, which is 56 base64 characters.
    std::string text = pub.substr(pub.find('\n') + 1, 56);
    // References into a std::map stay valid when other entries are added, so callers may keep the
    // result.
    return keys.emplace(name, MinisignKey{sub / "key.sec", text}).first->second;
}

// A key made with libsodium that writes the same signature files, for
// envelopes the minisign tool cannot produce (comments of any length).
struct SodiumKey {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    unsigned char id[8];

    // Each object gets a fresh random pair and id, unlike `minisign_key`, which returns the same
    // key for the same name.
    SodiumKey() {
        if (sodium_init() < 0) throw std::runtime_error("sodium_init");
        crypto_sign_keypair(pk, sk);
        randombytes_buf(id, sizeof id);
    }
    std::string public_key() const {
        std::string raw = "Ed" + std::string(reinterpret_cast<const char*>(id), 8) +
                          std::string(reinterpret_cast<const char*>(pk), 32);
        return encode_base64(raw);
    }
    std::string sign(std::string_view bytes, std::string_view trusted_comment,
                     std::string_view untrusted_comment = "signature") const {
        unsigned char digest[64];
        // The first signature covers this 64-byte BLAKE2b digest, not the message itself. "ED" in
        // the block below says so; the public key text is marked "Ed" instead.
        crypto_generichash(digest, 64, reinterpret_cast<const unsigned char*>(bytes.data()),
                           bytes.size(), nullptr, 0);
        unsigned char sig[64];
        crypto_sign_detached(sig, nullptr, digest, 64, sk);
        std::string block = "ED" + std::string(reinterpret_cast<const char*>(id), 8) +
                            std::string(reinterpret_cast<const char*>(sig), 64);
        // The second signature covers the raw first one followed by the trusted comment without
        // its label, which ties the two together. The untrusted comment is under neither
        // signature.
        std::string global_msg =
            std::string(reinterpret_cast<const char*>(sig), 64) + std::string(trusted_comment);
        unsigned char global[64];
        crypto_sign_detached(global, nullptr,
                             reinterpret_cast<const unsigned char*>(global_msg.data()),
                             global_msg.size(), sk);
        return "untrusted comment: " + std::string(untrusted_comment) + "\n" +
               encode_base64(block) + "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
               encode_base64(std::string(reinterpret_cast<const char*>(global), 64)) + "\n";
    }
};

inline const MinisignKey& active_key() {
    return minisign_key("active");
}
inline const MinisignKey& reserve_key() {
    return minisign_key("reserve");
}

// 2026-12-01T00:00:00Z, after the trusted time floor.
inline constexpr int64_t PUBLISHED = 1'796'083'200;
inline constexpr UtcInstant FLOOR{1'795'274'277, 0};
// One day after publication, which leaves 89 days until the expiry that `manifest` writes.
inline constexpr UtcInstant NOW{PUBLISHED + 86'400, 0};

inline std::string utc_text(int64_t secs) {
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    // gmtime_r fills the local tm rather than a shared buffer, so threads may call this at once.
    // PUBLISHED gives "2026-12-01T00:00:00Z".
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

inline std::string download_url(std::string_view version, std::string_view sha,
                                std::string_view file) {
    return fmt::format("https://{}/releases/{}/{}/{}", RELEASE_DOWNLOAD_HOST, version, sha, file);
}

inline nlohmann::ordered_json artifact(std::string_view version,
                                       std::string_view platform = "linux-x86_64",
                                       char digit = 'a') {
    // Has the length of a SHA-256 in hex but is computed from no file; passing another hex digit
    // gives a distinct artifact.
    std::string sha(64, digit);
    std::string file = fmt::format("vantrel-{}-{}.tar.gz", version, platform);
    // Only the file name changes: "1.2.1+b5" gives "vantrel-1.2.1_b5-linux-x86_64.tar.gz", while
    // the version part of the address keeps its '+'.
    std::replace(file.begin(), file.end(), '+', '_');
    std::string url = download_url(version, sha, file);
    return {{"platform", platform},
            {"filename", file},
            {"url", url},
            {"size_bytes", 1234},
            {"sha256", sha},
            {"checksum_url", fmt::format("{}.sha256", url)},
            {"checksum_signature_url", fmt::format("{}.sha256.minisig", url)}};
}

inline nlohmann::ordered_json release(std::string_view version,
                                      std::string_view platform = "linux-x86_64") {
    std::string page = std::string(version);
    std::replace(page.begin(), page.end(), '+', '_');
    return {{"version", version},
            {"release_notes_url", std::string(RELEASE_NOTES_SITE_PREFIX) + "releases/" + page},
            {"artifacts", nlohmann::ordered_json::array({artifact(version, platform)})}};
}

// A valid document of the status, published at PUBLISHED and valid 90 days.
inline nlohmann::ordered_json manifest(std::string_view status, uint64_t sequence = 7,
                                       uint64_t epoch = 0) {
    // ordered_json keeps insertion order, so the dumped text, and with it the signed bytes,
    // follows the order written here.
    nlohmann::ordered_json m = {{"schema_version", 1},
                                {"trust_epoch", epoch},
                                {"sequence", sequence},
                                {"published_at", utc_text(PUBLISHED)},
                                {"expires_at", utc_text(PUBLISHED + 90 * 86'400)},
                                {"status", status}};
    if (status == "active") {
        m["message"] = nullptr;
        m["affected_versions"] = nlohmann::ordered_json::array();
        m["release"] = release("1.2.1");
    } else if (status == "rollback") {
        m["message"] = "1.2.0 corrupts shows; go back to 1.1.5";
        // Braces around one string make a JSON array of one element, not a plain string.
        m["affected_versions"] = {"1.2.0"};
        m["recommended_release"] = release("1.1.5");
    } else if (status == "retracted") {
        m["message"] = "1.2.0 is withdrawn";
        m["affected_versions"] = {"1.2.0"};
    } else {
        // Any status other than the three above ends up here, even a misspelt one, and raises no
        // error.
        m["message"] = "the update key is replaced";
        m["affected_versions"] = nlohmann::ordered_json::array();
        m["next_active_key"] = {{"key_id", ""}, {"public_key", ""}};
    }
    return m;
}

}  // namespace vantrel::core::update::test_support
