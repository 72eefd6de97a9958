/*
 * Runs update manifests through validation and classification, then drives whole update checks
 * against a scripted server and a trust file in a temporary directory. The classification tests
 * build a JSON document, pass it through validate_signed_manifest and compare the outcome for a
 * given running version. The run tests share one fixture that signs what it serves, records the
 * requests and lets a test change clock, keys, answers or legal gate before calling run. Several
 * of them call run more than once, so later expectations depend on the trust state and request
 * list left by earlier calls.
 */
#include "core/update/update_check.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/update/testing/update_fixture.h"

namespace vantrel::core::update {

namespace {

using namespace test_support;
using Json = nlohmann::ordered_json;

// Goes through the real validator, so a document that breaks a manifest rule fails here and not in
// the classification. The signer holds the Active role, which means a key_recovery document would
// be refused. The key id can be arbitrary because no signature is checked on this path.
ValidatedManifest validated(const Json& doc, UtcInstant now = NOW) {
    VerifiedUpdateSignature signer{UpdateKeyRole::Active,
                                   *MinisignKeyId::from_uppercase_hex("00000000000000A1")};
    auto m = validate_signed_manifest(doc.dump(), signer, now, FLOOR);
    EXPECT_TRUE(m.has_value()) << (m ? "" : to_string(m.error()));
    return *m;
}

Json active(const char* version, const char* platform = "linux-x86_64") {
    Json m = manifest("active");
    m["release"] = release(version, platform);
    return m;
}
// The recommended version must not be in the affected list, or validation refuses the document
// before it can be classified.
Json rollback(std::vector<std::string> affected, const char* recommended) {
    Json m = manifest("rollback");
    m["affected_versions"] = affected;
    m["recommended_release"] = release(recommended);
    return m;
}
Json retracted(std::vector<std::string> affected) {
    Json m = manifest("retracted");
    m["affected_versions"] = affected;
    return m;
}

// The digest of 64 letters a has to match the one the fixture's artifacts carry, since
// validate_release puts the digest into the address and the outcome hands that address on
// unchanged.
std::string url_of(const char* version) {
    return download_url(version, std::string(64, 'a'),
                        std::string("vantrel-") + version + "-linux-x86_64.tar.gz");
}
std::string notes_of(const char* version) {
    return std::string(RELEASE_NOTES_SITE_PREFIX) + "releases/" + version;
}

TEST(UpdateClassification, RunningVersionAgainstTheManifest) {
    // Must equal the message the rollback fixture carries, because more than one expected outcome
    // repeats it.
    const std::string rollback_message = "1.2.0 corrupts shows; go back to 1.1.5";
    struct Case {
        const char* name;
        Json doc;
        const char* current;
        UpdateCheckOutcome expected;
    };
    // For 1.2.0+007 against a running 1.2.0+7 the build values are equal and the longer text ranks
    // higher, so the release is newer; 1.2.0+7 against 1.2.0+10 compares 7 with 10, so the running
    // version is ahead. An affected version has to match including its build part, so 1.2.0+b
    // leaves 1.2.0 alone. When a rollback does not list the running version, a newer
    // recommendation becomes an ordinary update, an equal one means up to date and an older one
    // gives NotAffected.
    const Case cases[] = {
        {"same release", active("1.2.0"), "1.2.0", outcome::UpToDate{"1.2.0"}},
        {"newer release", active("1.2.1"), "1.2.0",
         outcome::UpdateAvailable{url_of("1.2.1"), notes_of("1.2.1"), std::nullopt, "1.2.0",
                                  "1.2.1"}},
        {"newer, other platforms only", active("1.2.1", "linux-aarch64"), "1.2.0",
         outcome::ReleaseWithoutDownload{std::nullopt, "1.2.0", "1.2.1"}},
        {"older release", active("1.1.9"), "1.2.0", outcome::AheadOfPublished{"1.2.0", "1.1.9"}},
        {"pre-release below its release", active("1.2.0"), "1.2.0-beta.1",
         outcome::UpdateAvailable{
             download_url("1.2.0", std::string(64, 'a'), "vantrel-1.2.0-linux-x86_64.tar.gz"),
             notes_of("1.2.0"), std::nullopt, "1.2.0-beta.1", "1.2.0"}},
        {"build metadata counts as newer", active("1.2.0+build.5", "linux-aarch64"), "1.2.0",
         outcome::ReleaseWithoutDownload{std::nullopt, "1.2.0", "1.2.0+build.5"}},
        {"build 007 above 7", active("1.2.0+007", "linux-aarch64"), "1.2.0+7",
         outcome::ReleaseWithoutDownload{std::nullopt, "1.2.0+7", "1.2.0+007"}},
        {"build 7 below 10", active("1.2.0+7"), "1.2.0+10",
         outcome::AheadOfPublished{"1.2.0+10", "1.2.0+7"}},
        {"retracted, affected", retracted({"1.1.0", "1.2.0"}), "1.2.0",
         outcome::Retracted{"1.2.0", "1.2.0 is withdrawn"}},
        {"retracted, build differs", retracted({"1.2.0+b"}), "1.2.0",
         outcome::NotAffected{"1.2.0"}},
        {"retracted, other version", retracted({"1.1.0"}), "1.2.0", outcome::NotAffected{"1.2.0"}},
        {"rollback, affected", rollback({"1.2.0"}, "1.1.5"), "1.2.0",
         outcome::RollbackRecommended{url_of("1.1.5"), notes_of("1.1.5"), "1.2.0", "1.1.5",
                                      rollback_message}},
        {"rollback, not affected and newer", rollback({"1.1.9"}, "1.1.5"), "1.2.0",
         outcome::NotAffected{"1.2.0"}},
        {"rollback, not affected and older", rollback({"1.1.0"}, "1.3.0"), "1.2.0",
         outcome::UpdateAvailable{url_of("1.3.0"), notes_of("1.3.0"), rollback_message, "1.2.0",
                                  "1.3.0"}},
        {"rollback, recommended is the running version", rollback({"1.1.0"}, "1.2.0"), "1.2.0",
         outcome::UpToDate{"1.2.0"}},
        {"invalid running version", active("1.2.0"), "1.2",
         outcome::CheckFailed{"current app version '1.2' is invalid"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify_evaluated_manifest(validated(c.doc), c.current, UPDATE_PLATFORM),
                  c.expected)
            << c.name;
    }
    // The running version is affected, but artifact 0 now serves another platform. The outcome
    // becomes ReleaseWithoutDownload and still carries the rollback message.
    Json without_download = rollback({"1.2.0"}, "1.1.5");
    without_download["recommended_release"]["artifacts"][0] = artifact("1.1.5", "windows-x86_64");
    EXPECT_EQ(
        classify_evaluated_manifest(validated(without_download), "1.2.0", UPDATE_PLATFORM),
        UpdateCheckOutcome(outcome::ReleaseWithoutDownload{rollback_message, "1.2.0", "1.1.5"}));
}

TEST(UpdateClassification, TimeComesBeforeTheStatus) {
    // With a good clock these three documents give three different outcomes, so one common answer
    // shows that the status was not consulted.
    for (const Json& doc : {active("1.2.1"), rollback({"1.2.0"}, "1.1.5"), retracted({"1.2.0"})}) {
        // The validator counts now >= expires as expired, so a window of exactly 90 days is
        // already over at this second.
        EXPECT_EQ(classify_evaluated_manifest(validated(doc, {PUBLISHED + 90 * 86'400, 0}), "1.2.0",
                                              UPDATE_PLATFORM),
                  UpdateCheckOutcome(outcome::ManifestExpired{"1.2.0"}));
        // One second below the floor the validator skips its publication check, so the document
        // still validates and the outcome names the clock.
        EXPECT_EQ(classify_evaluated_manifest(validated(doc, {FLOOR.secs - 1, 0}), "1.2.0",
                                              UPDATE_PLATFORM),
                  UpdateCheckOutcome(outcome::ClockNotTrusted{"1.2.0"}));
    }
}

TEST(UpdateClassification, OfferedAddresses) {
    UpdateCheckOutcome available =
        outcome::UpdateAvailable{"https://d/x", "https://n/x", {}, "1.2.0", "1.3.0"};
    EXPECT_EQ(available.download_url(), "https://d/x");
    EXPECT_EQ(available.release_notes_url(), "https://n/x");
    UpdateCheckOutcome rolled =
        outcome::RollbackRecommended{"https://d/y", std::nullopt, "1.2.0", "1.1.5", "m"};
    EXPECT_EQ(rolled.download_url(), "https://d/y");
    EXPECT_EQ(rolled.release_notes_url(), std::nullopt);
    // An outcome with nothing to offer answers nullopt, so a caller can ask for the address
    // without first testing which alternative it holds.
    EXPECT_EQ(UpdateCheckOutcome(outcome::Retracted{"1.2.0", "m"}).download_url(), std::nullopt);
}

TEST(UpdateCheckAddress, ConfiguredAddressRules) {
    // Surrounding white space is dropped before the rules apply. The ending is matched with case,
    // and a query or fragment is refused wherever it stands: a?.json ends in .json and still fails
    // because of its question mark.
    const std::pair<const char*, bool> cases[] = {
        {"https://updates.example/updates/latest.json", true},
        {"  https://updates.example/updates/latest.json\n", true},
        {"https://updates.example/updates/latest.JSON", false},
        {"https://updates.example/updates/latest.json?x=1", false},
        {"https://updates.example/updates/latest.json#top", false},
        {"https://updates.example/a?.json", false},
        {"http://updates.example/updates/latest.json", false},
    };
    for (const auto& [text, ok] : cases)
        EXPECT_EQ(configured_update_check_url_from(text).has_value(), ok) << text;
    // The built-in address and keys are held to the same parsing as configured ones, so a bad edit
    // to those constants fails here.
    EXPECT_TRUE(configured_update_check_url_from(BUILT_IN_UPDATE_CHECK_URL).has_value());
    EXPECT_TRUE(
        TrustedUpdateKeys::from_base64(BUILT_IN_ACTIVE_UPDATE_KEY, BUILT_IN_RESERVE_UPDATE_KEY)
            .has_value());
}

TEST(UpdateCheckFetchErrors, StatusesAndOutcomes) {
    // 500 and 599 are the ends of the retryable server range, and 499 and 600 in the next list lie
    // just outside it. Below 500 only chosen codes qualify, which is why 426 is refused although
    // 425 is accepted.
    for (unsigned s : {408u, 425u, 429u, 500u, 503u, 599u})
        EXPECT_TRUE(http_status_is_retryable(s)) << s;
    for (unsigned s : {400u, 404u, 407u, 426u, 499u, 600u})
        EXPECT_FALSE(http_status_is_retryable(s)) << s;
    using K = UpdateFetchError::Kind;
    EXPECT_EQ(fetch_error_outcome({K::Unreachable, 0}),
              UpdateCheckOutcome(outcome::ServerUnavailable{}));
    EXPECT_EQ(fetch_error_outcome({K::Status, 404}),
              UpdateCheckOutcome(outcome::CheckFailed{"update server returned HTTP status 404"}));
    EXPECT_EQ(fetch_error_outcome({K::BodyTooLarge, 0}),
              UpdateCheckOutcome(outcome::CheckFailed{"update response exceeded its size limit"}));
    EXPECT_EQ(fetch_error_outcome({K::BodyUnreadable, 0}),
              UpdateCheckOutcome(outcome::CheckFailed{"update response body could not be read"}));
}

// The check's sequence over a scripted server: which requests go out, and when.
struct ScriptedServer {
    // Keyed by the full address. A request for an address without an entry makes at() throw, so an
    // unplanned download cannot pass unnoticed.
    std::map<std::string, std::expected<Bytes, UpdateFetchError>> answers;
    // Kept in order and never cleared, so a test that calls run twice sees the requests of both
    // runs.
    std::vector<std::string> requests;
    // The returned function holds a pointer to this server and must not outlive it. It ignores the
    // size limit it is given, so an oversized answer reaches run_update_check and tests the limit
    // there.
    UpdateFetch fetch() {
        return [this](const std::string& url, size_t) {
            // Recorded before the lookup, so a request that ends in a scripted error is still
            // counted.
            requests.push_back(url);
            return answers.at(url);
        };
    }
};

// GoogleTest builds a new object for each test, so no trust file, request or changed setting
// carries over from one test to the next.
class UpdateCheckRun : public ::testing::Test {
  protected:
    TempDir dir;
    UpdateCheckConfig config;
    ScriptedServer server;
    const std::string url = "https://updates.example/updates/latest.json";

    void SetUp() override {
        config.manifest_url = url;
        config.baked = {active_key().public_key, reserve_key().public_key, 0};
        config.trust_state_path = dir / "config" / "update-trust.json";
        config.now = NOW;
        // Sequence 7 is the baseline that the stored highest_sequence is compared with in the
        // tests below.
        serve(manifest("active", 7), active_key());
    }
    // The document is dumped once, because the signature covers the exact bytes served. Both
    // entries are replaced, which also wipes any scripted error, so a test must call this before
    // it overrides a single answer.
    void serve(const Json& doc, const MinisignKey& key) {
        std::string text = doc.dump();
        server.answers[url] = text;
        server.answers[url + ".minisig"] = key.sign(text);
    }
    UpdateCheckOutcome run(const std::function<bool()>& legal = [] { return true; }) {
        return run_update_check(config, server.fetch(), legal);
    }
};

TEST_F(UpdateCheckRun, AcceptedManifestIsStoredThenClassified) {
    auto expected = UpdateCheckOutcome(outcome::UpdateAvailable{url_of("1.2.1"), notes_of("1.2.1"),
                                                                std::nullopt, "1.2.0", "1.2.1"});
    EXPECT_EQ(run(), expected);
    // The manifest is requested first and its signature second.
    EXPECT_EQ(server.requests, (std::vector<std::string>{url, url + ".minisig"}));
    auto stored = load_update_trust_state_from(config.trust_state_path);
    // The outer value tells a failed read from a good one, and the inner value tells a stored
    // state from none, so both are needed before the double dereference.
    ASSERT_TRUE(stored.has_value() && stored->has_value());
    EXPECT_EQ((*stored)->highest_sequence, 7u);
    // The same manifest again is already accepted; an older one is refused.
    EXPECT_EQ(run(), expected);
    serve(manifest("active", 6), active_key());
    EXPECT_EQ(run(), UpdateCheckOutcome(outcome::CheckFailed{
                         "update manifest sequence is older than trusted state"}));
    // Sequence 8 would be new enough, so only the unknown signer can cause this refusal.
    serve(manifest("active", 8), minisign_key("stranger"));
    EXPECT_EQ(run(),
              UpdateCheckOutcome(outcome::CheckFailed{"update signature uses an unknown key ID"}));
    // Neither the older manifest nor the one from the unknown signer changed what was stored.
    EXPECT_EQ((*load_update_trust_state_from(config.trust_state_path))->highest_sequence, 7u);
}

TEST_F(UpdateCheckRun, LegalGateIsAskedBeforeEachDownload) {
    int asked = 0;
    // The first call raises the counter to 1, and 1 < 1 is false, so the gate closes before
    // anything is requested.
    EXPECT_EQ(run([&] { return ++asked < 1; }),
              UpdateCheckOutcome(outcome::LegalTermsNotAccepted{}));
    EXPECT_TRUE(server.requests.empty());
    asked = 0;
    // Withdrawn between the two downloads: the signature is never fetched.
    EXPECT_EQ(run([&] { return ++asked < 2; }),
              UpdateCheckOutcome(outcome::LegalTermsNotAccepted{}));
    EXPECT_EQ(server.requests, std::vector<std::string>{url});
    // A manifest whose signature was not obtained must leave no trust state behind.
    EXPECT_FALSE(std::filesystem::exists(config.trust_state_path));
}

TEST_F(UpdateCheckRun, TrustProblemsComeFirst) {
    // A trust file that cannot be read at all fails before the legal gate and the network.
    std::filesystem::create_directories(config.trust_state_path);
    // A directory stands where the file should be. The gate refuses here, so had it been asked
    // first the outcome would be LegalTermsNotAccepted.
    auto unreadable = run([] { return false; });
    ASSERT_TRUE(std::holds_alternative<outcome::CheckFailed>(unreadable));
    EXPECT_TRUE(std::get<outcome::CheckFailed>(unreadable)
                    .message.starts_with("update trust state unavailable: "));
    EXPECT_TRUE(server.requests.empty());
    std::filesystem::remove(config.trust_state_path);

    // A stored state that no longer agrees with the built-in key names its file.
    ASSERT_TRUE(save_update_trust_state_to(
        config.trust_state_path,
        {0, *minisign_public_key_id(reserve_key().public_key), reserve_key().public_key, 3,
         std::string(64, 'a'), std::nullopt}));
    // The stored state names the reserve key as its current key, while the configuration has a
    // different active key. The error differs from the unreadable case above.
    EXPECT_EQ(run(),
              UpdateCheckOutcome(outcome::CheckFailed{"update trust state is invalid (" +
                                                      config.trust_state_path.string() + ")"}));
    EXPECT_TRUE(server.requests.empty());
    // Has to go before the next step, so that the failure there comes from the configured keys and
    // not from this stored state.
    std::filesystem::remove(config.trust_state_path);

    // The two roles need different keys; the same text for both is refused before any request.
    config.baked.reserve_key_text = config.baked.active_key_text;
    EXPECT_EQ(run(),
              UpdateCheckOutcome(outcome::CheckFailed{"baked update trust keys are invalid"}));
    EXPECT_TRUE(server.requests.empty());
}

TEST_F(UpdateCheckRun, DamagedTrustFileDoesNotBlockChecks) {
    std::filesystem::create_directories(config.trust_state_path.parent_path());
    // Cut off in the middle of the object, so it can be read but not parsed. Unlike an unreadable
    // file this does not stop the run, and the file is replaced with a state that holds sequence
    // 7.
    write_file(config.trust_state_path, "{\"schema_version\": 1,");
    EXPECT_TRUE(std::holds_alternative<outcome::UpdateAvailable>(run()));
    EXPECT_EQ((*load_update_trust_state_from(config.trust_state_path))->highest_sequence, 7u);
}

TEST_F(UpdateCheckRun, ExpiryAndUntrustedClock) {
    config.now = {PUBLISHED + 90 * 86'400, 0};
    EXPECT_EQ(run(), UpdateCheckOutcome(outcome::ManifestExpired{"1.2.0"}));
    // An expired manifest still counts as seen: its sequence is stored although no update is
    // offered.
    EXPECT_EQ((*load_update_trust_state_from(config.trust_state_path))->highest_sequence, 7u);

    // Sequence 9 is higher than the stored 7, yet under a clock before the floor it must not be
    // stored. The check below still finds 7.
    serve(manifest("active", 9), active_key());
    config.now = {FLOOR.secs - 1, 0};
    EXPECT_EQ(run(), UpdateCheckOutcome(outcome::ClockNotTrusted{"1.2.0"}));
    EXPECT_EQ((*load_update_trust_state_from(config.trust_state_path))->highest_sequence, 7u);

    // Sequence 1 with trust epoch 1. The run at NOW accepts it although 7 is stored, so the
    // sequence is not held against the one from the earlier epoch.
    Json rec = manifest("key_recovery", 1, 1);
    // The id is derived from the key itself, because validate_recovery_key refuses a pair that
    // does not agree.
    rec["next_active_key"] = {
        {"key_id", minisign_public_key_id(minisign_key("next").public_key)->uppercase_hex()},
        {"public_key", minisign_key("next").public_key}};
    serve(rec, reserve_key());
    config.now = {PUBLISHED + 90 * 86'400, 0};
    // The same signed document is refused while it is expired and accepted once the clock is back
    // inside its window, so the refusal leaves no lasting mark.
    EXPECT_EQ(run(), UpdateCheckOutcome(
                         outcome::CheckFailed{"new key recovery requires current trusted time"}));
    config.now = NOW;
    EXPECT_EQ(run(), UpdateCheckOutcome(outcome::KeyRecoveryAnnounced{"1.2.0"}));
    EXPECT_EQ((*load_update_trust_state_from(config.trust_state_path))->trust_epoch, 1u);
}

TEST_F(UpdateCheckRun, DownloadFailures) {
    using K = UpdateFetchError::Kind;
    server.answers[url] = std::unexpected(UpdateFetchError{K::Status, 404});
    EXPECT_EQ(run(),
              UpdateCheckOutcome(outcome::CheckFailed{"update server returned HTTP status 404"}));
    // One byte over the limit.
    server.answers[url] = Bytes(MAX_MANIFEST_BYTES + 1, ' ');
    EXPECT_EQ(run(),
              UpdateCheckOutcome(outcome::CheckFailed{"update response exceeded its size limit"}));
    // Restores a good manifest, so the remaining two failures come from the signature download
    // alone.
    serve(manifest("active", 7), active_key());
    server.answers[url + ".minisig"] = std::unexpected(UpdateFetchError{K::Unreachable, 0});
    EXPECT_EQ(run(), UpdateCheckOutcome(outcome::ServerUnavailable{}));
    server.answers[url + ".minisig"] = Bytes(MAX_SIGNATURE_BYTES + 1, ' ');
    EXPECT_EQ(run(),
              UpdateCheckOutcome(outcome::CheckFailed{"update response exceeded its size limit"}));
    // None of the four failed runs may create a trust file.
    EXPECT_FALSE(std::filesystem::exists(config.trust_state_path));
}

}  // namespace
}  // namespace vantrel::core::update
