/*
 * Exercises validate_signed_manifest and the version helpers from the outside, mostly by taking a
 * valid manifest from the fixture, spoiling one thing and checking which error comes back. Rows
 * run through run_cases edit a Json document, while the reading tests edit the text itself, since
 * repeated keys and exact number spellings only exist there. Both routes end in the string
 * overload of validate, which supplies a made-up signer and the fixture's clock and floor.
 * Expected errors are specific, so the tests also pin the order of the checks: size before
 * reading, and signer role before timestamps.
 */
#include "core/update/update_manifest.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/update/testing/update_fixture.h"

namespace vantrel::core::update {
namespace {

using namespace test_support;
using E = UpdateManifestError;
using Json = nlohmann::ordered_json;

// Fills in the result of a signature check without doing one, because validation takes the
// verified signer as an argument. The two roles get different key ids, A1 and B2; the recovery
// cases reuse B2 as the id of the reserve signer.
VerifiedUpdateSignature signer(UpdateKeyRole role = UpdateKeyRole::Active) {
    VerifiedUpdateSignature s;
    s.role = role;
    s.key_id = *MinisignKeyId::from_uppercase_hex(
        role == UpdateKeyRole::Active ? "00000000000000A1" : "00000000000000B2");
    return s;
}

// Takes raw text so that malformed documents reach the reader unchanged. The floor is fixed at
// FLOOR; only the clock and the signer's role vary between tests.
std::expected<ValidatedManifest, E> validate(const std::string& text,
                                             UpdateKeyRole role = UpdateKeyRole::Active,
                                             UtcInstant now = NOW) {
    return validate_signed_manifest(text, signer(role), now, FLOOR);
}
// Serializes without indentation and hands over to the string overload. A std::string argument
// matches that overload exactly, so it is not turned into a Json string and quoted here.
std::expected<ValidatedManifest, E> validate(const Json& doc,
                                             UpdateKeyRole role = UpdateKeyRole::Active,
                                             UtcInstant now = NOW) {
    return validate(doc.dump(), role, now);
}

// Derives key_id from the same public key that it stores, so the pair agrees until a case breaks
// it. The document needs the Reserve signer to validate; with Active it is UnauthorizedStatus.
Json recovery_manifest() {
    Json m = manifest("key_recovery", 1, 1);
    m["next_active_key"] = {
        {"key_id", minisign_public_key_id(active_key().public_key)->uppercase_hex()},
        {"public_key", active_key().public_key}};
    return m;
}

// n distinct affected versions.
Json versions(int n) {
    // Counts up the patch number, so versions(3) is 1.0.0, 1.0.1, 1.0.2. With no duplicates in the
    // list, the 129-entry case can fail on its length alone.
    Json list = Json::array();
    for (int i = 0; i < n; ++i) list.push_back(fmt::format("1.0.{}", i));
    return list;
}

// One edit to a valid document and its expected outcome. An empty error means the edited manifest
// must still validate. The status picks both the base document and the signer, and comes last with
// a default so that active rows can leave it out.
struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::optional<E> error;
    std::string status = "active";
};

// Builds a new document for each row, so one row's edit cannot leak into the next. Key recovery is
// signed as Reserve and the other statuses as Active, which keeps the role check out of the way of
// the rule under test.
void run_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        Json doc = c.status == "key_recovery" ? recovery_manifest() : manifest(c.status);
        c.change(doc);
        auto r = validate(
            doc, c.status == "key_recovery" ? UpdateKeyRole::Reserve : UpdateKeyRole::Active);
        if (!c.error) {
            EXPECT_TRUE(r.has_value()) << c.name << ": " << (r ? "" : to_string(r.error()));
        } else {
            // Reading error() from a result that holds a value is undefined, so this must stop
            // first. ASSERT returns from run_cases, which means the rows after a wrongly accepted
            // one do not run.
            ASSERT_FALSE(r.has_value()) << c.name;
            // Compares the texts rather than the enum values so that a failure prints readable
            // errors.
            EXPECT_EQ(to_string(r.error()), to_string(*c.error)) << c.name;
        }
    }
}

TEST(UpdateManifest, EachStatusValidatesIntoItsRecord) {
    auto active = validate(manifest("active"));
    ASSERT_TRUE(active.has_value());
    EXPECT_EQ(active->sequence, 7u);
    EXPECT_EQ(active->time_status, ManifestTimeStatus::Current);
    const auto& a = std::get<validated_status::Active>(active->status);
    // An active manifest must carry the message key but need not say anything in it: here the
    // record ends up without a message, while StatusFields shows that removing the key is
    // InvalidStatusFields.
    EXPECT_FALSE(a.message.has_value());
    EXPECT_EQ(a.release.version_text, "1.2.1");
    ASSERT_NE(a.release.artifact_for_platform("linux-x86_64"), nullptr);
    // A platform that the release does not list gives a null pointer, so callers must test the
    // result before using it.
    EXPECT_EQ(a.release.artifact_for_platform("linux-aarch64"), nullptr);

    Json rollback = manifest("rollback");
    // Surrounding whitespace is trimmed from the stored message: the two leading spaces and the
    // newline are gone in the record.
    rollback["message"] = "  back to 1.1.5\n";
    auto r = validate(rollback);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(std::get<validated_status::Rollback>(r->status).message, "back to 1.1.5");

    auto recovery = validate(recovery_manifest(), UpdateKeyRole::Reserve);
    ASSERT_TRUE(recovery.has_value());
    EXPECT_EQ(std::get<validated_status::KeyRecovery>(recovery->status).next_active_key.public_key,
              active_key().public_key);
    EXPECT_TRUE(validate(manifest("retracted")).has_value());
}

TEST(UpdateManifest, ReadingRules) {
    const std::string good = manifest("active").dump();
    // Replaces the first match only, and relies on the compact form that dump() writes, without
    // spaces after colons. If the searched text is absent, find gives npos and replace throws, so
    // a changed fixture cannot quietly turn a row into a test of the unmodified document.
    auto with = [&](std::string_view from, std::string_view to) {
        std::string t = good;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    // Stands in for the opening brace, so the trailing comma leads into the real members. The root
    // object counts as one level: 1 + 126 arrays makes 127 and is accepted, 1 + 127 makes 128 and
    // is refused. The key x is unknown, so depth is enforced even in values that are otherwise
    // ignored.
    std::string deep = "{\"x\":" + std::string(126, '[') + std::string(126, ']') + ",";
    std::string too_deep = "{\"x\":" + std::string(127, '[') + std::string(127, ']') + ",";
    // Number rows sit on type limits. 18446744073709551616 is 2^64 and does not fit the sequence
    // field; 4294967296 is 2^32 and does not fit schema_version, so both fail in reading.
    // 4294967295 does fit and is refused later as UnsupportedSchema. Unknown keys are skipped with
    // their nested values, but a known key given twice is an error, also inside an artifact.
    const std::pair<std::string, std::optional<E>> cases[] = {
        {good, std::nullopt},
        {"  \r\n\t" + good + " \n", std::nullopt},
        {good + "x", E::InvalidJson},
        {good + "{}", E::InvalidJson},
        {with("\"sequence\":7", "\"sequence\":7.0"), E::InvalidJson},
        {with("\"sequence\":7", "\"sequence\":-1"), E::InvalidJson},
        {with("\"sequence\":7", "\"sequence\":7e0"), E::InvalidJson},
        {with("\"sequence\":7", "\"sequence\":18446744073709551616"), E::InvalidJson},
        {with("\"status\":\"active\"", "\"status\":\"Active\""), E::InvalidJson},
        {with("\"sequence\":7", "\"sequence\":7,\"sequence\":7"), E::InvalidJson},
        {with("\"platform\"", "\"extra\":{\"a\":[1,{\"b\":null}]},\"platform\""), std::nullopt},
        {with("\"platform\"", "\"platform\":\"x\",\"platform\""), E::InvalidJson},
        {with("\"sequence\":7", "\"sequence\":\"7\""), E::InvalidJson},
        {with("\"schema_version\":1", "\"schema_version\":4294967296"), E::InvalidJson},
        {with("\"schema_version\":1", "\"schema_version\":4294967295"), E::UnsupportedSchema},
        {with("\"schema_version\":1,", ""), E::InvalidJson},
        {with("{", deep), std::nullopt},
        {with("{", too_deep), E::InvalidJson},
        {"\xef\xbb\xbf" + good, E::InvalidJson},
        {"[]", E::InvalidJson},
    };
    for (const auto& [text, error] : cases) {
        auto r = validate(text);
        if (!error) {
            EXPECT_TRUE(r.has_value())
                << text.substr(0, 120) << ": " << (r ? "" : to_string(r.error()));
        } else {
            ASSERT_FALSE(r.has_value()) << text.substr(0, 120);
            EXPECT_EQ(r.error(), *error) << text.substr(0, 120);
        }
    }
}

TEST(UpdateManifest, SizeLimitComesBeforeReading) {
    std::string doc = manifest("active").dump();
    // Drops the closing brace and adds a padding member that ends exactly on the limit. The text
    // kept is size - 1 bytes, the opening of the member is 8 and the closing is 2, so size + 9
    // bytes are taken and the rest is filled with p.
    std::string padded = doc.substr(0, doc.size() - 1) + ",\"pad\":\"" +
                         std::string(MAX_MANIFEST_BYTES - doc.size() - 9, 'p') + "\"}";
    ASSERT_EQ(padded.size(), MAX_MANIFEST_BYTES);
    EXPECT_TRUE(validate(padded).has_value());
    // Trailing whitespace is legal, as ReadingRules shows, so the one extra space can be refused
    // only for its length.
    EXPECT_EQ(validate(padded + " ").error(), E::TooLarge);
}

TEST(UpdateManifest, RangesTimesAndSigner) {
    // The returned closure copies key and value, because it runs after this call has ended.
    auto at = [](const char* key, Json value) { return [=](Json& m) { m[key] = value; }; };
    // Both window limits are inclusive: 60 × 86,400 = 5,184,000 s and 120 × 86,400 = 10,368,000 s
    // pass, and one second beyond either fails. The negative row lies exactly 60 days the wrong
    // way, so a check on the absolute difference would let it through.
    run_cases({
        {"epoch 9999", at("trust_epoch", 9999), std::nullopt},
        {"epoch 10000", at("trust_epoch", 10000), E::InvalidTrustEpoch},
        {"sequence 0", at("sequence", 0), E::InvalidSequence},
        {"sequence 1", at("sequence", 1), std::nullopt},
        {"sequence 99999999", at("sequence", 99999999), std::nullopt},
        {"sequence 100000000", at("sequence", 100000000), E::InvalidSequence},
        {"schema 2", at("schema_version", 2), E::UnsupportedSchema},
        {"window 60 days", at("expires_at", utc_text(PUBLISHED + 5'184'000)), std::nullopt},
        {"window 120 days", at("expires_at", utc_text(PUBLISHED + 10'368'000)), std::nullopt},
        {"window a second short", at("expires_at", utc_text(PUBLISHED + 5'183'999)),
         E::InvalidValidityWindow},
        {"window a second long", at("expires_at", utc_text(PUBLISHED + 10'368'001)),
         E::InvalidValidityWindow},
        {"window negative", at("expires_at", utc_text(PUBLISHED - 5'184'000)),
         E::InvalidValidityWindow},
        {"30 February", at("published_at", "2026-02-30T00:00:00Z"), E::InvalidTimestamp},
        {"fraction", at("published_at", "2026-12-01T00:00:00.5Z"), E::InvalidTimestamp},
        {"space for T", at("published_at", "2026-12-01 00:00:00Z"), E::InvalidTimestamp},
        {"offset", at("expires_at", "2027-03-01T00:00:00+00:00"), E::InvalidTimestamp},
        {"lower-case z", at("published_at", "2026-12-01T00:00:00z"), E::InvalidTimestamp},
        {"hour 24", at("published_at", "2026-12-01T24:00:00Z"), E::InvalidTimestamp},
    });
    // The signer's role is judged before any timestamp.
    Json rollback = manifest("rollback");
    // Would give InvalidTimestamp if the dates were read first, so the error below proves the
    // order.
    rollback["published_at"] = "garbage";
    EXPECT_EQ(validate(rollback, UpdateKeyRole::Reserve).error(), E::UnauthorizedStatus);
    EXPECT_EQ(validate(recovery_manifest(), UpdateKeyRole::Active).error(), E::UnauthorizedStatus);
    // Pins the wording itself. run_cases puts both sides through to_string and would pass with
    // different text.
    EXPECT_EQ(to_string(E::UnauthorizedStatus),
              "update manifest status is unauthorized for its signer");
}

TEST(UpdateManifest, TimeRating) {
    const Json doc = manifest("active");
    const int64_t expires = PUBLISHED + 90 * 86'400;
    // Hides the outer Case within this test. An empty status here means that PublishedInFuture is
    // expected.
    struct Case {
        const char* name;
        UtcInstant now;
        std::optional<ManifestTimeStatus> status;
    };
    // Expiry is exclusive: a nanosecond before it is Current, the instant itself is Expired. A
    // clock behind the floor is a rating on a valid manifest, not an error, and the comparison
    // counts nanoseconds. At the floor itself the normal rules apply, and the publication is then
    // too far ahead.
    const Case cases[] = {
        {"published 600 s ahead", {PUBLISHED - 600, 999'999'999}, ManifestTimeStatus::Current},
        {"published 601 s ahead", {PUBLISHED - 601, 0}, std::nullopt},
        {"just before expiry", {expires - 1, 999'999'999}, ManifestTimeStatus::Current},
        {"at expiry", {expires, 0}, ManifestTimeStatus::Expired},
        {"clock at the floor judges publication", {FLOOR.secs, 0}, std::nullopt},
        {"a nanosecond before the floor",
         {FLOOR.secs - 1, 999'999'999},
         ManifestTimeStatus::ClockBeforeFloor},
    };
    // Moves both dates together, so the window stays at 90 days and only the publication time is
    // unusual. At 100,000 s past the floor it is far beyond the 600 s tolerance.
    Json future = doc;
    future["published_at"] = utc_text(FLOOR.secs + 100'000);
    future["expires_at"] = utc_text(FLOOR.secs + 100'000 + 90 * 86'400);
    for (const auto& c : cases) {
        auto r = validate(doc, UpdateKeyRole::Active, c.now);
        if (c.status) {
            ASSERT_TRUE(r.has_value()) << c.name;
            EXPECT_EQ(r->time_status, *c.status) << c.name;
        } else {
            ASSERT_FALSE(r.has_value()) << c.name;
            EXPECT_EQ(r.error(), E::PublishedInFuture) << c.name;
        }
    }
    // Before the floor a publication far ahead is not judged.
    auto early = validate(future, UpdateKeyRole::Active, {FLOOR.secs - 1, 0});
    ASSERT_TRUE(early.has_value());
    EXPECT_EQ(early->time_status, ManifestTimeStatus::ClockBeforeFloor);
}

TEST(UpdateManifest, Versions) {
    // Leading zeros are allowed in build metadata, as in +007, but not in a numeric pre-release
    // identifier, as in -01 below.
    for (const char* ok : {"1.2.0", "1.2.0-beta.1+build.7", "0.0.0", "1.0.0-0.3.7", "1.0.0+007"})
        EXPECT_TRUE(parse_normalized_version(ok).has_value()) << ok;
    // "1.2.0-" is 6 bytes, so 59 more make 65, one over the limit of 64; the 58 used after the
    // loop make exactly 64. The last entry has a major number of 2^64, one more than uint64_t can
    // hold.
    for (std::string bad :
         {std::string("v1.2.0"), std::string("1.2"), std::string("01.2.0"), std::string("1.2.0-01"),
          std::string("1.2.0-"), std::string("1.2.0+"), std::string("1.2.0-a..b"),
          std::string(" 1.2.0"), "1.2.0-" + std::string(59, 'a'),
          std::string("18446744073709551616.0.0")})
        EXPECT_FALSE(parse_normalized_version(bad).has_value()) << bad;
    EXPECT_TRUE(parse_normalized_version("1.2.0-" + std::string(58, 'a')).has_value());
}

TEST(UpdateManifest, ReleaseOrderWithBuildMetadata) {
    auto v = [](const char* t) { return *parse_semver(t); };
    // Numeric identifiers compare by value: +7 is below +10 and -2 below -11, although text order
    // would say the opposite. +7 and +007 have equal values but still get an order, so different
    // versions do not tie there.
    const std::pair<const char*, const char*> lower_higher[] = {
        {"1.2.0-beta.1", "1.2.0"},        {"1.2.0", "1.2.0+build.5"},
        {"1.2.0+7", "1.2.0+10"},          {"1.2.0+7", "1.2.0+007"},
        {"1.2.0+7", "1.2.0+rc"},          {"1.2.0+rc", "1.2.0+rc.1"},
        {"1.2.0-alpha", "1.2.0-alpha.1"}, {"1.2.0-alpha.1", "1.2.0-alpha.beta"},
        {"1.2.0-2", "1.2.0-11"},          {"1.9.0", "1.10.0"},
        {"1.2.0+a", "1.2.0+b"},
    };
    // Checks each pair both ways round, so a comparison that is wrong in one direction only is
    // caught.
    for (const auto& [lo, hi] : lower_higher) {
        EXPECT_TRUE(compare_release_order(v(lo), v(hi)) < 0) << lo << " < " << hi;
        EXPECT_TRUE(compare_release_order(v(hi), v(lo)) > 0) << hi << " > " << lo;
    }
    EXPECT_TRUE(compare_release_order(v("1.2.0+7"), v("1.2.0+7")) == 0);
}

TEST(UpdateManifest, StatusFields) {
    auto erase = [](const char* key) { return [=](Json& m) { m.erase(key); }; };
    auto at = [](const char* key, Json value) { return [=](Json& m) { m[key] = value; }; };
    // Absent, null and blank are separate cases. A missing key is InvalidStatusFields, a null
    // release is InvalidJson, and a null or blank message on a retraction is InvalidMessage, where
    // blank includes Unicode spaces such as U+2003. The limits are inclusive: 2048 one-byte
    // characters and 128 versions pass, 2049 and 129 do not.
    run_cases({
        {"active without message", erase("message"), E::InvalidStatusFields},
        {"active blank message", at("message", " \t\u00a0"), std::nullopt},
        {"active long message", at("message", std::string(2049, 'm')), E::InvalidMessage},
        {"active 2048-byte message", at("message", std::string(2048, 'm')), std::nullopt},
        {"active without affected", erase("affected_versions"), E::InvalidStatusFields},
        {"active with affected", at("affected_versions", Json{"1.0.0"}),
         E::InvalidAffectedVersions},
        {"active null release", at("release", nullptr), E::InvalidJson},
        {"active without release", erase("release"), E::InvalidStatusFields},
        {"active with recommended", at("recommended_release", release("1.1.0")),
         E::InvalidStatusFields},
        {"retracted null message", at("message", nullptr), E::InvalidMessage, "retracted"},
        {"retracted blank message", at("message", "\u2003"), E::InvalidMessage, "retracted"},
        {"retracted with release", at("release", release("1.1.0")), E::InvalidStatusFields,
         "retracted"},
        {"retracted duplicate version", at("affected_versions", Json{"1.0.0", "1.0.0"}),
         E::InvalidAffectedVersions, "retracted"},
        {"retracted bad version", at("affected_versions", Json{"v1.0.0"}),
         E::InvalidAffectedVersions, "retracted"},
        {"retracted empty list", at("affected_versions", Json::array()), E::InvalidAffectedVersions,
         "retracted"},
        {"retracted 128 versions", [](Json& m) { m["affected_versions"] = versions(128); },
         std::nullopt, "retracted"},
        {"rollback 129 versions", [](Json& m) { m["affected_versions"] = versions(129); },
         E::InvalidAffectedVersions, "rollback"},
        {"rollback recommends an affected version", at("affected_versions", Json{"1.2.0", "1.1.5"}),
         E::InvalidAffectedVersions, "rollback"},
        {"rollback without recommended", erase("recommended_release"), E::InvalidStatusFields,
         "rollback"},
        {"recovery names its signer",
         [](Json& m) { m["next_active_key"]["key_id"] = "00000000000000B2"; },
         E::InvalidRecoveryKey, "key_recovery"},
        {"recovery lower-case id",
         [](Json& m) {
             // Relies on the fixture key's id containing a letter from A to F. An id of digits
             // alone would come through unchanged and validate.
             std::string id = m["next_active_key"]["key_id"];
             for (char& c : id) c = static_cast<char>(std::tolower(c));
             m["next_active_key"]["key_id"] = id;
         },
         E::InvalidRecoveryKey, "key_recovery"},
        {"recovery id of another key",
         [](Json& m) {
             // A well-formed id is not enough: it must belong to the public_key beside it, which
             // is still the active key here.
             m["next_active_key"]["key_id"] =
                 minisign_public_key_id(reserve_key().public_key)->uppercase_hex();
         },
         E::InvalidRecoveryKey, "key_recovery"},
        {"recovery without key", erase("next_active_key"), E::InvalidStatusFields, "key_recovery"},
    });
}

TEST(UpdateManifest, ReleaseAndArtifactRules) {
    // Appends to the required site prefix, so these rows test the path alone; an empty path leaves
    // just the prefix.
    auto notes = [](std::string path) {
        return [=](Json& m) {
            m["release"]["release_notes_url"] = std::string(RELEASE_NOTES_SITE_PREFIX) + path;
        };
    };
    auto art = [](const char* key, Json value) {
        return [=](Json& m) { m["release"]["artifacts"][0][key] = value; };
    };
    run_cases({
        {"notes nested path", notes("releases/1.2.1/notes_v1~x.html"), std::nullopt},
        {"notes trailing slash", notes("releases/1.2.1/"), E::InvalidRelease},
        {"notes query", notes("releases?v=1"), E::InvalidRelease},
        {"notes escape", notes("releases/%2e"), E::InvalidRelease},
        {"notes dot-dot", notes("releases/../x"), E::InvalidRelease},
        {"notes space", notes("releases/a b"), E::InvalidRelease},
        {"notes site only", notes(""), E::InvalidRelease},
        {"notes other host",
         [](Json& m) { m["release"]["release_notes_url"] = "https://evil.example/releases/1.2.1"; },
         E::InvalidRelease},
        {"no artifacts", [](Json& m) { m["release"]["artifacts"] = Json::array(); },
         E::InvalidRelease},
        {"17 artifacts",
         [](Json& m) {
             Json list = Json::array();
             // Gives each artifact its own platform, p0 to p16, so the count is what fails, with
             // InvalidRelease, and not the rule against repeated platforms.
             for (int i = 0; i < 17; ++i) list.push_back(artifact("1.2.1", fmt::format("p{}", i)));
             m["release"]["artifacts"] = list;
         },
         E::InvalidRelease},
        {"two platforms",
         [](Json& m) {
             m["release"]["artifacts"].push_back(artifact("1.2.1", "linux-aarch64", 'b'));
         },
         std::nullopt},
        {"same platform twice",
         [](Json& m) {
             // Everything except the platform differs from the first artifact, and the entry is
             // consistent in itself, which leaves the repeated platform as the reason for refusal.
             Json second = artifact("1.2.1", "linux-x86_64", 'b');
             second["filename"] = "other.tar.gz";
             // The address contains the digest and the file name, so a new name means rebuilding
             // it and the two checksum addresses made from it.
             second["url"] = download_url("1.2.1", std::string(64, 'b'), "other.tar.gz");
             second["checksum_url"] = second["url"].get<std::string>() + ".sha256";
             second["checksum_signature_url"] =
                 second["url"].get<std::string>() + ".sha256.minisig";
             m["release"]["artifacts"].push_back(second);
         },
         E::InvalidArtifact},
        {"upper-case sha256", art("sha256", std::string(64, 'A')), E::InvalidArtifact},
        {"size 0", art("size_bytes", 0), E::InvalidArtifact},
        {"upper-case platform", art("platform", "Linux-x86_64"), E::InvalidArtifact},
        {"dot-dot file name", art("filename", ".."), E::InvalidArtifact},
        {"url elsewhere", art("url", "https://evil.example/x.tar.gz"), E::InvalidArtifact},
        {"signature url of the file",
         [](Json& m) {
             // The signature belongs to the checksum file, so its address must end in
             // .sha256.minisig; one made directly from the release file is refused.
             auto& a = m["release"]["artifacts"][0];
             a["checksum_signature_url"] = a["url"].get<std::string>() + ".minisig";
         },
         E::InvalidArtifact},
        {"release version with v", [](Json& m) { m["release"]["version"] = "v1.2.1"; },
         E::InvalidVersion},
    });
}

}  // namespace
}  // namespace vantrel::core::update
