/*
 * Tests the signature verifier, the key ID text form and the loading of key pairs. Fixture keys
 * sign small manifests, and the tests then alter one part of the manifest, signature or key text
 * and compare the exact error. Two helpers rewrite signature text by line or by line end. The
 * expected error shows which stage refused the input: InvalidEncoding comes from the envelope,
 * UnknownKeyId from key selection and VerificationFailed from the cryptographic check.
 */
#include "core/update/update_signature.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/update/testing/update_fixture.h"

namespace vantrel::core::update {
namespace {

using namespace test_support;
using E = UpdateSignatureError;

// Active and reserve keys in their proper places, as the verifier expects them.
TrustedUpdateKeys trusted() {
    auto keys = TrustedUpdateKeys::from_base64(active_key().public_key, reserve_key().public_key);
    EXPECT_TRUE(keys.has_value());
    return *keys;
}

// Applies change to one line, counted from 0, and joins the lines again. The text must end in
// "\n": whatever follows the last newline is dropped, and index must name an existing line.
std::string replace_line(std::string sig, size_t index,
                         const std::function<std::string(std::string)>& change) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = sig.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(sig.substr(start, nl - start));
    lines[index] = change(lines[index]);
    std::string out;
    for (auto& l : lines) out += l + "\n";
    return out;
}

// Swaps each "\n" for the given end, so "\r\n" makes a four-line signature 4 bytes longer.
std::string with_line_ends(const std::string& sig, std::string_view end) {
    std::string out;
    for (char c : sig) {
        if (c == '\n')
            out += end;
        else
            out += c;
    }
    return out;
}

TEST(UpdateSignature, MinisignSignaturesVerifyByTheirSigner) {
    const std::string manifest = R"({"schema_version":1})";
    auto keys = trusted();
    auto by_active = verify_update_signature(manifest, active_key().sign(manifest), keys);
    ASSERT_TRUE(by_active.has_value());
    EXPECT_EQ(by_active->role, UpdateKeyRole::Active);
    EXPECT_EQ(by_active->key_id, keys.active.key_id);
    auto by_reserve = verify_update_signature(manifest, reserve_key().sign(manifest), keys);
    ASSERT_TRUE(by_reserve.has_value());
    EXPECT_EQ(by_reserve->role, UpdateKeyRole::Reserve);
    EXPECT_EQ(by_reserve->key_id, keys.reserve.key_id);

    // The stranger's signature is well formed, but its key ID matches neither key, so it is
    // refused at key selection and never reaches verification.
    EXPECT_EQ(
        verify_update_signature(manifest, minisign_key("stranger").sign(manifest), keys).error(),
        E::UnknownKeyId);
    EXPECT_EQ(to_string(E::UnknownKeyId), "update signature uses an unknown key ID");
}

TEST(UpdateSignature, KeyIdMatchesTheMinisignToolsOwnText) {
    // minisign prints the id it wrote in the public key file's comment, without
    // leading zeros (one key in sixteen has a shorter id there).
    std::string pub = read_file(active_key().secret_file.parent_path() / "key.pub");
    // 11 is the length of "public key ", so from points at the first digit of the ID.
    const size_t from = pub.find("public key ") + 11;
    std::string comment_id = pub.substr(from, pub.find_first_of("\r\n", from) - from);
    std::string ours = minisign_public_key_id(active_key().public_key)->uppercase_hex();
    ASSERT_EQ(ours.size(), 16u);
    // Erases the leading zeros but never the last digit. For an ID of zeros only,
    // find_first_not_of returns npos, the minimum becomes 15 and a single "0" remains.
    ours.erase(0, std::min(ours.find_first_not_of('0'), ours.size() - 1));
    EXPECT_EQ(ours, comment_id);
}

TEST(UpdateSignature, TamperingIsRefused) {
    const std::string manifest = R"({"sequence":7})";
    const std::string sig = active_key().sign(manifest, "timestamp:1");
    auto keys = trusted();
    std::string altered = manifest;
    // Index 12 is the digit 7 in {"sequence":7}, so the altered manifest keeps its length and
    // shape and differs in value alone.
    altered[12] = '8';
    EXPECT_EQ(verify_update_signature(altered, sig, keys).error(), E::VerificationFailed);
    // The signature over the manifest still holds here; it is the global signature, which covers
    // the trusted comment, that fails.
    std::string comment = replace_line(sig, 2, [](std::string l) { return l + "x"; });
    EXPECT_EQ(verify_update_signature(manifest, comment, keys).error(), E::VerificationFailed);
    // The untrusted comment is not signed.
    std::string untrusted =
        replace_line(sig, 0, [](std::string) { return "untrusted comment: anything"; });
    EXPECT_TRUE(verify_update_signature(manifest, untrusted, keys).has_value());
}

TEST(UpdateSignature, EnvelopeShape) {
    const std::string manifest = "release manifest\n";
    const std::string sig = active_key().sign(manifest);
    const std::string legacy = active_key().sign(manifest, "timestamp:1", /*legacy=*/true);
    auto block = [&](const std::function<std::string(std::string)>& f) {
        return replace_line(sig, 1, f);
    };
    struct Case {
        const char* name;
        std::string signature;
        bool ok;
    };
    // Each refused case breaks one rule of the envelope. Cutting 4 characters from the global
    // signature leaves 84, still proper base64 but decoding to 61 bytes instead of 64, so the
    // exact size check refuses it. The byte 0xff occurs in no UTF-8 text and is caught before the
    // lines are split. In the case of CRLF without a final line end, 4 is the number of added "\r"
    // and 2 the length of the dropped last "\r\n".
    const Case cases[] = {
        {"as written", sig, true},
        {"crlf line ends", with_line_ends(sig, "\r\n"), true},
        {"no final line end", sig.substr(0, sig.size() - 1), true},
        {"crlf without final line end", with_line_ends(sig, "\r\n").substr(0, sig.size() + 4 - 2),
         true},
        {"blank last line", sig + "\n", false},
        {"fifth line", sig + "extra\n", false},
        {"lone carriage return", replace_line(sig, 0, [](std::string l) { return l + "\rx"; }),
         false},
        {"block without padding", block([](std::string b) { return b.substr(0, b.size() - 1); }),
         false},
        {"block with a space",
         block([](std::string b) { return b.substr(0, 50) + " " + b.substr(50); }), false},
        {"block with unused bits set", block([](std::string b) {
             // The last character before "=" carries two unused bits.
             static const std::string ALPHABET =
                 "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
             // The 74-byte block ends in one "=", so the last data character sits at size - 2. Its
             // index in the alphabet is a multiple of 4 when the spare bits are zero; setting the
             // lowest bit turns "Q" (16) into "R" (17), for example, without changing the decoded
             // bytes.
             size_t at = b.size() - 2;
             b[at] = ALPHABET[ALPHABET.find(b[at]) | 1];
             return b;
         }),
         false},
        {"legacy algorithm", legacy, false},
        {"untrusted prefix missing",
         replace_line(sig, 0, [](std::string l) { return l.substr(1); }), false},
        {"trusted prefix missing",
         replace_line(sig, 2, [](std::string l) { return "trusted: " + l; }), false},
        {"global signature shortened",
         replace_line(sig, 3, [](std::string l) { return l.substr(4); }), false},
        {"invalid utf-8", replace_line(sig, 0, [](std::string l) { return l + "\xff"; }), false},
    };
    auto keys = trusted();
    for (const auto& c : cases) {
        auto r = verify_update_signature(manifest, c.signature, keys);
        if (c.ok) {
            EXPECT_TRUE(r.has_value()) << c.name;
        } else {
            // Stops the test here if the signature was accepted, since the next line reads an
            // error that would not exist.
            ASSERT_FALSE(r.has_value()) << c.name;
            EXPECT_EQ(r.error(), E::InvalidEncoding) << c.name;
        }
    }
}

TEST(UpdateSignature, CommentAndSizeLimits) {
    SodiumKey key;
    auto keys = TrustedUpdateKeys::from_base64(key.public_key(), reserve_key().public_key);
    ASSERT_TRUE(keys.has_value());
    const std::string manifest = "m";
    struct Case {
        size_t untrusted, trusted;
        bool ok;
    };
    // Lines of 19 + 1,024 and 17 + 8,192 bytes are the longest accepted.
    const Case cases[] = {{0, 0, true}, {1024, 8192, true}, {1025, 10, false}, {10, 8193, false}};
    for (const auto& c : cases) {
        // The trusted comment is passed before the untrusted one, the reverse of their order in
        // Case and in the signature text.
        auto sig = key.sign(manifest, std::string(c.trusted, 't'), std::string(c.untrusted, 'u'));
        auto r = verify_update_signature(manifest, sig, *keys);
        EXPECT_EQ(r.has_value(), c.ok) << c.untrusted << " " << c.trusted;
        // Even the longer refused signature, at roughly 8,400 bytes, stays under
        // MAX_SIGNATURE_BYTES, so the error must come from the comment limits and not from the
        // overall size.
        if (!c.ok) {
            EXPECT_EQ(r.error(), E::InvalidEncoding);
        }
    }

    // A manifest of exactly the maximum size is accepted; one more byte, as used below, is not.
    const std::string largest(MAX_MANIFEST_BYTES, 'x');
    EXPECT_TRUE(
        verify_update_signature(largest, active_key().sign(largest), trusted()).has_value());
    // The manifest size is judged first, then the signature size, then the encoding.
    EXPECT_EQ(
        verify_update_signature(largest + "x", std::string(MAX_SIGNATURE_BYTES + 1, '?'), trusted())
            .error(),
        E::ManifestTooLarge);
    EXPECT_EQ(
        verify_update_signature("m", std::string(MAX_SIGNATURE_BYTES + 1, '?'), trusted()).error(),
        E::SignatureTooLarge);
    // At exactly the limit the size check passes. The text is plain ASCII and thus valid UTF-8,
    // but it has no newline and fails as an envelope.
    EXPECT_EQ(
        verify_update_signature("m", std::string(MAX_SIGNATURE_BYTES, '?'), trusted()).error(),
        E::InvalidEncoding);
    EXPECT_EQ(to_string(E::ManifestTooLarge), "update manifest exceeds its size limit");
}

TEST(UpdateSignature, KeyIdText) {
    auto id = MinisignKeyId::from_uppercase_hex("0123456789ABCDEF");
    ASSERT_TRUE(id.has_value());
    // The last two hex digits become the first byte, because the text is the number with its
    // highest byte in front.
    const std::array<uint8_t, 8> expected{0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
    EXPECT_EQ(id->bytes, expected);
    EXPECT_EQ(id->uppercase_hex(), "0123456789ABCDEF");
    MinisignKeyId one;
    // The first byte is the lowest, so it shows up as the last digits; the text form keeps its
    // leading zeros.
    one.bytes[0] = 1;
    EXPECT_EQ(one.uppercase_hex(), "0000000000000001");
    // One digit short, one too many, lower case, a letter beyond F, and empty.
    for (const char* bad :
         {"0123456789ABCDE", "0123456789ABCDEF0", "0123456789abcdef", "0123456789ABCDEG", ""})
        EXPECT_FALSE(MinisignKeyId::from_uppercase_hex(bad).has_value()) << bad;
}

TEST(UpdateSignature, TrustedKeyTexts) {
    const std::string a = active_key().public_key, r = reserve_key().public_key;
    // Changes the algorithm bytes from "Ed" to "ED" and encodes again. The text stays canonical
    // and 42 bytes long, so only the algorithm check can refuse it.
    std::string ed_algorithm = [&] {
        auto raw = decode_canonical_base64(a, 42);
        (*raw)[1] = 'D';
        return encode_base64(*raw);
    }();
    struct Case {
        const char* name;
        std::string active, reserve;
        std::optional<E> error;
    };
    // The newline case passes the early length limit, as 57 / 4 * 3 is 42, and fails because
    // decoding stops before the end of the text. The damaged reserve key comes with a good active
    // key, so that case shows the second text is checked as well.
    const Case cases[] = {
        {"pair", a, r, std::nullopt},
        {"same key twice", a, a, E::DuplicateKeyId},
        {"trailing newline", a + "\n", r, E::InvalidTrustedKey},
        {"character missing", a.substr(1), r, E::InvalidTrustedKey},
        {"signature algorithm", ed_algorithm, r, E::InvalidTrustedKey},
        {"reserve damaged", a, r.substr(0, 55) + "!", E::InvalidTrustedKey},
    };
    for (const auto& c : cases) {
        auto keys = TrustedUpdateKeys::from_base64(c.active, c.reserve);
        if (!c.error) {
            ASSERT_TRUE(keys.has_value()) << c.name;
            // Roles follow the argument position; the key text itself carries none.
            EXPECT_EQ(keys->active.role, UpdateKeyRole::Active);
            EXPECT_EQ(keys->reserve.role, UpdateKeyRole::Reserve);
        } else {
            ASSERT_FALSE(keys.has_value()) << c.name;
            EXPECT_EQ(keys.error(), *c.error) << c.name;
        }
    }
}

}  // namespace
}  // namespace vantrel::core::update
