/*
 * Drives the consent and purge side of the upload queue against temporary directories, judging it
 * by return values, the files left behind and the last log line. The fixture points XDG_DATA_HOME
 * into a temporary directory and clears the consent override around every test, so neither the
 * real settings nor an earlier test can decide an outcome. Withdrawing consent leaves a request
 * file in the diagnostics directory, and a later drain start or settle call acts on that file.
 * Leases are taken again after a drain returns, which shows that the lock was given back.
 */
#include "core/diagnostics/upload_queue.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/perf/log_capture_for_test.h"
#include "core/diagnostics/testing/record_fixture.h"
#include "core/settings/app_settings.h"

namespace vantrel::core::diagnostics {
namespace {

namespace fs = std::filesystem;
using base::perf::testing::LogCapture;
using base::perf::testing::ScopedLogCapture;
using base::test_support::TempDir;
using testing::names_in;
using testing::put_file;

class Consent : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_DATA_HOME");
        // Copied into a string because setenv below may invalidate the pointer getenv returned. An
        // empty optional records "was unset", which TearDown restores differently from an empty
        // value.
        saved_ = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_DATA_HOME", (data / "share").c_str(), 1);
        // The override lives outside the fixture, so it is cleared before and after each test.
        testing::reset_upload_consent_override();
    }
    void TearDown() override {
        testing::reset_upload_consent_override();
        if (saved_)
            ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    TempDir data;
    TempDir diag;
    LogCapture logs{base::log::Level::Info};
    // Declared after logs, which it is built from, so it is destroyed first.
    ScopedLogCapture scoped{logs};
    std::optional<std::string> saved_;
    std::vector<bool> stored;
    // Records the value without touching the settings, so a test can check what was handed over
    // for storing.
    std::function<base::Result<void>(bool)> store_ok = [this](bool v) -> base::Result<void> {
        stored.push_back(v);
        return {};
    };
    // Leaves `stored` as it was, as nothing was saved.
    std::function<base::Result<void>(bool)> store_fails = [](bool) -> base::Result<void> {
        return base::fail("settings are read-only");
    };
};

TEST_F(Consent, WithdrawalHoldsAtOnceAndLeavesAPurgeRequest) {
    ASSERT_TRUE(set_upload_consent_with(false, std::nullopt, store_ok).has_value());
    EXPECT_EQ(stored, std::vector<bool>{false});
    // store_ok writes no setting, so this answer comes from the override kept in the process.
    EXPECT_EQ(upload_consent(), false);
    // With no directory given there is nowhere to leave a request.
    EXPECT_TRUE(names_in(diag.path()).empty());

    ASSERT_TRUE(set_upload_consent_with(false, diag.path(), store_ok).has_value());
    EXPECT_EQ(base::test_support::read_file(purge_request_path(diag.path())), "{}\n");
    EXPECT_EQ(testing::mode_of(purge_request_path(diag.path())), 0600u);
}

TEST_F(Consent, FailedStoresAndTheOverride) {
    auto withdrawn = set_upload_consent_with(false, std::nullopt, store_fails);
    ASSERT_FALSE(withdrawn.has_value());
    EXPECT_EQ(withdrawn.error().to_string(), "settings are read-only");
    // A withdrawal takes hold even when it could not be saved.
    EXPECT_EQ(upload_consent(), false);
    EXPECT_EQ(logs.messages(UPLOAD_LOG_TARGET).back(),
              "failed to persist the crash-upload consent setting: settings are read-only");

    // A grant counts only once stored.
    EXPECT_FALSE(set_upload_consent_with(true, std::nullopt, store_fails).has_value());
    EXPECT_EQ(upload_consent(), false);
    ASSERT_TRUE(set_upload_consent_with(true, std::nullopt, store_ok).has_value());
    EXPECT_EQ(upload_consent(), true);

    // The purge request cannot be written: the consent is still stored, the failure returned.
    put_file(diag / "not-a-dir", "");
    // The directory argument is a regular file here, so no request can be created beneath it.
    auto partial = set_upload_consent_with(false, diag / "not-a-dir", store_ok);
    EXPECT_FALSE(partial.has_value());
    EXPECT_EQ(stored.back(), false);
    // rfind with position 0 is a prefix test; the tail of the message depends on the system's
    // error text.
    EXPECT_EQ(logs.messages(UPLOAD_LOG_TARGET)
                  .back()
                  .rfind("failed to persist the crash-upload purge request: ", 0),
              0u);
}

TEST_F(Consent, SettingIsReadWhenNoOverride) {
    EXPECT_EQ(upload_consent(), std::nullopt);
    ASSERT_TRUE(settings::AppSettings::update(settings::settings_update::UploadDiagnostics{true})
                    .has_value());
    EXPECT_EQ(upload_consent(), true);
    // A false in the first source beats a true in the second; with neither set the answer stays
    // unknown rather than false.
    EXPECT_EQ(upload_consent_from_sources(false, true), false);
    EXPECT_EQ(upload_consent_from_sources(std::nullopt, std::nullopt), std::nullopt);
}

TEST_F(Consent, PurgeAtTheNextStartRemovesTheQueueInOrder) {
    for (const char* n :
         {"crash-3.pending", "crash-3.uploading", "crash-9.pending", "crash-4.failed"})
        put_file(diag / n, "");
    put_file(diag / "crash-12.json", crash_record_to_json(testing::sample_record(12)));
    put_file(purge_request_path(diag.path()), "{}\n");

    auto queue = upload_queue_files(diag.path());
    ASSERT_TRUE(queue.has_value());
    std::vector<std::string> order;
    for (const auto& f : *queue) order.push_back(f.path.filename().string());
    // Lower record numbers come first, and within record 3 the .uploading file precedes the
    // .pending one although it was created later. The .failed file and the .json record are not
    // part of the queue.
    EXPECT_EQ(order, (std::vector<std::string>{"crash-3.uploading", "crash-3.pending",
                                               "crash-9.pending"}));

    // Claimed at the record's own capture time, so its age is zero.
    StartupCrashClaim claim =
        claim_pending_in(diag.path(), testing::sample_record(12).captured_unix_ms);
    ASSERT_TRUE(claim.report.has_value());
    EXPECT_FALSE(
        start_upload_drain(std::move(claim.lease), settings::CURRENT_LEGAL_VERSION).has_value());
    // The lock file stays on disk after the lease is released, and .failed files survive a purge.
    EXPECT_EQ(names_in(diag.path()),
              (std::set<std::string>{".vantrel-crash-upload.lock", "crash-4.failed"}));
    // Four is the three queue files listed above plus the claimed record 12.
    EXPECT_EQ(logs.messages(UPLOAD_LOG_TARGET).back(),
              "crash-upload: purged 4 queued crash report(s) from a retained revoke request");
    EXPECT_TRUE(CrashUploadLease::acquire(diag.path()).has_value());  // released at once
}

TEST_F(Consent, MarkerStates) {
    put_file(purge_complete_path(diag.path()), "");
    put_file(diag / "crash-1.pending", "");
    auto settled = settle_requested_upload_queue_purge(diag.path());
    ASSERT_TRUE(settled.has_value());
    // A completion marker without a request means there is nothing to purge: the marker goes, the
    // pending report stays, and the result is empty rather than a count.
    EXPECT_EQ(*settled, std::nullopt);
    EXPECT_EQ(names_in(diag.path()), std::set<std::string>{"crash-1.pending"});

    put_file(purge_request_path(diag.path()), "{}\n");
    put_file(purge_complete_path(diag.path()), "");
    settled = settle_requested_upload_queue_purge(diag.path());
    ASSERT_TRUE(settled.has_value());
    // With both markers present the request still counts: one report is purged and both markers
    // are removed.
    EXPECT_EQ(*settled, std::optional<uint64_t>(1));
    EXPECT_TRUE(names_in(diag.path()).empty());

    // A directory in the request's place cannot be read as a request, and the drain then refuses
    // to upload instead of taking it for absent.
    fs::create_directory(purge_request_path(diag.path()));
    put_file(diag / "crash-2.pending", "");
    auto lease = CrashUploadLease::acquire(diag.path());
    ASSERT_TRUE(lease.has_value());
    EXPECT_FALSE(
        start_upload_drain(std::move(*lease), settings::CURRENT_LEGAL_VERSION).has_value());
    EXPECT_EQ(
        logs.messages(UPLOAD_LOG_TARGET).back(),
        "crash-upload: retained purge request blocks upload: queue marker is not a regular file: " +
            purge_request_path(diag.path()).string());
    EXPECT_TRUE(fs::exists(diag / "crash-2.pending"));
    EXPECT_TRUE(CrashUploadLease::acquire(diag.path()).has_value());
}

TEST_F(Consent, NoWorkerWithoutAnEndpoint) {
    ASSERT_TRUE(set_upload_consent_with(true, diag.path(), store_ok).has_value());
    // Consent is granted above, so it is not what holds the worker back, whichever legal version
    // is passed.
    for (std::optional<uint32_t> legal :
         {std::optional<uint32_t>(), std::optional<uint32_t>(1),
          std::optional<uint32_t>(settings::CURRENT_LEGAL_VERSION)}) {
        auto lease = CrashUploadLease::acquire(diag.path());
        ASSERT_TRUE(lease.has_value());
        EXPECT_FALSE(start_upload_drain(std::move(*lease), legal).has_value());
        // Each round must give its lease back, or the next acquire would fail.
        EXPECT_TRUE(CrashUploadLease::acquire(diag.path()).has_value());
    }
    EXPECT_FALSE(start_upload_drain(std::nullopt, settings::CURRENT_LEGAL_VERSION).has_value());
}

}  // namespace
}  // namespace vantrel::core::diagnostics
