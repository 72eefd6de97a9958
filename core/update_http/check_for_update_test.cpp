/*
 * Exercises the update check from HTTP request to stored trust file. The fixture publishes a
 * manifest and its signature on a local server, runs a check with a fixed time, and looks at the
 * outcome and the sequence left on disk. Checks within one test share that trust file, so their
 * order matters: each is judged against what the earlier ones stored. The last two tests cover the
 * settings side, without a server.
 */
#include "core/update_http/check_for_update.h"

#include <gtest/gtest.h>

#include "core/update/testing/update_fixture.h"
#include "core/update_http/testing/local_https_server.h"

namespace vantrel::core::update_http {
using update::configured_update_check_url;

namespace {

using namespace test_support;
using namespace update::test_support;
using Json = nlohmann::ordered_json;
using M = Route::Mode;

// Made once on first use and shared by the tests, since building it runs several openssl commands.
const TestCertificateAuthority& authority() {
    static TestCertificateAuthority ca;
    return ca;
}

// Whole checks against a real TLS server serving minisign-signed manifests.
class SignedUpdateServer : public ::testing::Test {
  protected:
    TempDir dir;
    LocalHttpsServer server{authority()};
    update::UpdateCheckConfig config;

    void SetUp() override {
        config.manifest_url = server.url("/updates/latest.json");
        config.baked = {active_key().public_key, reserve_key().public_key, 0};
        // Nothing here creates the "config" directory; storing the first state has to cope with
        // its absence.
        config.trust_state_path = dir / "config" / "update-trust.json";
        config.now = NOW;
    }
    // The signature is served at the manifest's path with ".minisig" added, which is where the
    // check looks for it.
    void publish(const std::string& text, const std::string& signature) {
        server.route("/updates/latest.json", {200, text});
        server.route("/updates/latest.json.minisig", {200, signature});
    }
    void publish(const Json& doc, const MinisignKey& key = active_key()) {
        std::string text = doc.dump(2);
        publish(text, key.sign(text));
    }
    // The two-second limits keep the slow and silent server cases short, and the legal gate is
    // always open here.
    update::UpdateCheckOutcome check() {
        UpdateCheckAgentOptions o;
        o.ca_file = authority().ca_file();
        o.request_timeout = base::Duration::from_secs(2);
        o.connect_timeout = base::Duration::from_secs(2);
        return check_for_update_with(config, o, [] { return true; });
    }
    // Gives 0 both when no state is stored and when the file cannot be loaded.
    uint32_t stored_sequence() {
        auto s = update::load_update_trust_state_from(config.trust_state_path);
        return s && *s ? (*s)->highest_sequence : 0;
    }
};

TEST_F(SignedUpdateServer, GoodTamperedAndRolledBackManifests) {
    publish(manifest("active", 7));
    auto available = check();
    ASSERT_TRUE(std::holds_alternative<update::outcome::UpdateAvailable>(available));
    EXPECT_EQ(available.download_url(),
              download_url("1.2.1", std::string(64, 'a'), "vantrel-1.2.1-linux-x86_64.tar.gz"));
    EXPECT_EQ(stored_sequence(), 7u);
    // The manifest is requested before its signature. The server keeps its request list for its
    // whole life, so this exact comparison works only after the first check.
    EXPECT_EQ(server.requests(),
              (std::vector<std::string>{"/updates/latest.json", "/updates/latest.json.minisig"}));

    // Tampered on the way: one byte of the manifest changed after signing.
    std::string text = manifest("active", 8).dump(2);
    std::string sig = active_key().sign(text);
    std::string tampered = text;
    // Overwrites the first digit of the first "1.2.1", giving "9.2.1": still well-formed JSON, so
    // only the signature can reveal the change.
    tampered[tampered.find("1.2.1")] = '9';
    publish(tampered, sig);
    EXPECT_EQ(check(), update::UpdateCheckOutcome(
                           update::outcome::CheckFailed{"update signature verification failed"}));

    // A validly signed but older manifest served again (rollback of the feed).
    publish(manifest("active", 6));
    EXPECT_EQ(check(), update::UpdateCheckOutcome(update::outcome::CheckFailed{
                           "update manifest sequence is older than trusted state"}));
    // Neither the tampered sequence 8 nor the older 6 has touched the stored number.
    EXPECT_EQ(stored_sequence(), 7u);

    // A legacy signature of the same bytes is refused before anything is read.
    publish(text, active_key().sign(text, "timestamp:1", /*legacy=*/true));
    // This text is the untampered sequence 8 manifest, newer than the stored 7, so the form of the
    // signature is the only ground for refusal.
    EXPECT_EQ(check(), update::UpdateCheckOutcome(update::outcome::CheckFailed{
                           "update signature has invalid Minisign encoding"}));
}

TEST_F(SignedUpdateServer, RetractedAndRecommendedRollback) {
    publish(manifest("retracted", 3));
    EXPECT_EQ(check(), update::UpdateCheckOutcome(
                           update::outcome::Retracted{"1.2.0", "1.2.0 is withdrawn"}));
    // Retraction and rollback use the same sequence as ordinary manifests: 4 is accepted because
    // it follows the stored 3, and it is stored in turn.
    publish(manifest("rollback", 4));
    auto rolled = check();
    ASSERT_TRUE(std::holds_alternative<update::outcome::RollbackRecommended>(rolled));
    EXPECT_EQ(std::get<update::outcome::RollbackRecommended>(rolled).recommended_version, "1.1.5");
    EXPECT_EQ(stored_sequence(), 4u);
}

TEST_F(SignedUpdateServer, OversizedSlowAndTruncatedAnswers) {
    std::string text = manifest("active", 7).dump(2);
    std::string sig = active_key().sign(text);
    // One pair of answers and the outcome a check must give for it.
    struct Case {
        const char* name;
        Route manifest, signature;
        update::UpdateCheckOutcome expected;
    };
    // Silence before any answer and status 503 count as an unavailable server. A 404, an oversized
    // body and a body that ends early or stalls count as a failed check, whether the manifest or
    // the signature is affected.
    const Case cases[] = {
        {"manifest over its limit",
         {200, std::string(update::MAX_MANIFEST_BYTES + 1, ' ')},
         {200, sig},
         update::outcome::CheckFailed{"update response exceeded its size limit"}},
        {"signature over its limit",
         {200, text},
         {200, std::string(update::MAX_SIGNATURE_BYTES + 1, ' ')},
         update::outcome::CheckFailed{"update response exceeded its size limit"}},
        {"manifest cut off",
         {200, text.substr(0, 40), M::CutOff},
         {200, sig},
         update::outcome::CheckFailed{"update response body could not be read"}},
        {"signature trickles",
         {200, text},
         {200, sig.substr(0, 30), M::Slow},
         update::outcome::CheckFailed{"update response body could not be read"}},
        {"no answer at all",
         {200, "", M::NoAnswer},
         {200, sig},
         update::outcome::ServerUnavailable{}},
        {"server busy", {503, "later"}, {200, sig}, update::outcome::ServerUnavailable{}},
        {"not found",
         {404, "no"},
         {200, sig},
         update::outcome::CheckFailed{"update server returned HTTP status 404"}},
        {"signature not found",
         {200, text},
         {404, "no"},
         update::outcome::CheckFailed{"update server returned HTTP status 404"}},
    };
    for (const auto& c : cases) {
        // Both routes are replaced each time, so no answer is left over from the case before.
        server.route("/updates/latest.json", c.manifest);
        server.route("/updates/latest.json.minisig", c.signature);
        EXPECT_EQ(check(), c.expected) << c.name;
    }
    // None of the failed checks above may leave a trust file behind.
    EXPECT_FALSE(std::filesystem::exists(config.trust_state_path));
    // The largest allowed answers pass.
    std::string padded = text.substr(0, text.size() - 1) + ",\"pad\":\"";
    // The closing brace was cut off to append a "pad" member. The 2 reserves room for the final
    // quote and brace, so the total is exactly the limit, which is still allowed.
    padded += std::string(update::MAX_MANIFEST_BYTES - padded.size() - 2, 'p') + "\"}";
    ASSERT_EQ(padded.size(), update::MAX_MANIFEST_BYTES);
    publish(padded, active_key().sign(padded));
    EXPECT_TRUE(std::holds_alternative<update::outcome::UpdateAvailable>(check()));
}

TEST_F(SignedUpdateServer, ConcurrentChecksShareOneTrustFile) {
    publish(manifest("active", 11));
    std::vector<std::thread> threads;
    // The initial value is not among the outcomes accepted below, so a slot that a check never
    // filled fails the test.
    std::vector<update::UpdateCheckOutcome> outcomes(4, update::outcome::ServerUnavailable{});
    for (size_t i = 0; i < outcomes.size(); ++i)
        threads.emplace_back([&, i] { outcomes[i] = check(); });
    // Each thread writes only its own element and the vector is never resized, so joining is all
    // the synchronization needed before reading.
    for (auto& t : threads) t.join();
    for (const auto& o : outcomes) {
        // Each check either stored the manifest, found it stored, or met another writer.
        bool ok = std::holds_alternative<update::outcome::UpdateAvailable>(o) ||
                  o == update::UpdateCheckOutcome(update::outcome::CheckFailed{
                           "update trust state unavailable: update trust state is being written"});
        EXPECT_TRUE(ok);
    }
    // Whichever checks met another writer, at least one must have stored the manifest.
    EXPECT_EQ(stored_sequence(), 11u);
}

TEST(CheckForUpdateNow, ConfiguredAddressAndKeys) {
    settings::AppSettings s;
    EXPECT_EQ(configured_update_check_url(s), std::string(update::BUILT_IN_UPDATE_CHECK_URL));
    s.update_check_url = "https://mirror.example/updates/latest.json";
    EXPECT_EQ(configured_update_check_url(s), "https://mirror.example/updates/latest.json");
    // Only the letter case of the ending differs from the address above, and that is enough to
    // refuse it.
    s.update_check_url = "https://mirror.example/updates/latest.JSON";
    EXPECT_EQ(configured_update_check_url(s), std::nullopt);
    s.update_active_public_key = active_key().public_key;
    EXPECT_EQ(configured_baked_trust(s).active_key_text, active_key().public_key);
    // The reserve key was not set, so it still falls back to the built-in one.
    EXPECT_EQ(configured_baked_trust(s).reserve_key_text, update::BUILT_IN_RESERVE_UPDATE_KEY);
}

TEST(CheckForUpdateNow, RefusedAddressSendsNothing) {
    TempDir data;
    const char* saved = std::getenv("XDG_DATA_HOME");
    // Copied before setenv, which may invalidate the text getenv returned; afterwards the pointer
    // only tells whether the variable was set.
    std::string saved_value = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    settings::AppSettings s;
    s.update_check_url = "https://updates.example/latest.json?x";
    // With the legal terms accepted, the refusal can only come from the address.
    s.accepted_legal_version = settings::CURRENT_LEGAL_VERSION;
    // Asked for only after XDG_DATA_HOME points to the temporary directory, so the file is not
    // written among the user's own settings.
    auto path = settings::AppSettings::settings_path();
    ASSERT_TRUE(path.has_value());
    ASSERT_TRUE(s.save_to(*path).has_value());
    auto result = check_for_update_now();
    // An unset variable is removed again, since setting it to an empty string would be a different
    // state.
    if (saved) {
        ::setenv("XDG_DATA_HOME", saved_value.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
    EXPECT_EQ(result, update::UpdateCheckOutcome(
                          update::outcome::CheckFailed{"signed-update endpoint is invalid"}));
}

}  // namespace
}  // namespace vantrel::core::update_http
