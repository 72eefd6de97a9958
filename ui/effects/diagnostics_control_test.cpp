// The Diagnostics panel's controls and the support-report export (over a real
// folder), and the update notice's controls.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/testing/temp_dir.h"
#include "core/diagnostics/support_report.h"
#include "ui/effects/diagnostics_control.h"
#include "ui/effects/loop_state.h"
#include "ui/effects/loop_test_fixture.h"
#include "ui/effects/off_executor.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::effects {
namespace {

namespace m = values::message;
namespace upd = core::update;
namespace fs = std::filesystem;
using values::DiagnosticsControl;
using values::UpdateCheckControl;

// A file that cannot be opened reads as an empty string, on which the checks for missing words
// would pass as well. The export test therefore also looks for a marker that must be present.
std::string read(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Stands in for everything the controls reach outside the shell. The flags and errors are inputs a
// test sets, and the vectors record the calls in order. The functions made by get() hold `this`
// and read the fields when they run, so a test may change the directory or an error between two
// presses, but this object must outlive them.
struct Services {
    std::optional<fs::path> dir;
    bool armed = true;
    std::vector<bool> local_set, local_saved, consents;
    std::optional<std::string> persist_error, consent_error, open_error;
    std::vector<std::string> opened;

    DiagnosticsServices get() {
        DiagnosticsServices s;
        s.armed_dir = [this] { return dir; };
        s.armed = [this] { return armed; };
        s.set_local = [this](bool on) { local_set.push_back(on); };
        // A save is recorded only when it succeeds, so `local_saved` counts completed saves. The
        // consent function below differs: it records first and fails afterwards, so `consents`
        // counts attempts.
        s.persist_local = [this](bool on) -> base::Result<void> {
            if (persist_error) return std::unexpected(base::Error(*persist_error));
            local_saved.push_back(on);
            return {};
        };
        s.set_upload_consent = [this](bool on) -> base::Result<void> {
            consents.push_back(on);
            if (consent_error) return std::unexpected(base::Error(*consent_error));
            return {};
        };
        // The target is recorded before the error goes back, so `opened` shows what was tried even
        // when the opening fails.
        s.open = [this](std::string target) -> std::optional<std::string> {
            opened.push_back(target);
            return open_error;
        };
        // The real export, with this machine's names fixed.
        s.export_report = [this](std::string_view report) -> std::optional<fs::path> {
            if (!dir) return std::nullopt;
            auto written = core::diagnostics::export_report_to(
                *dir, report, core::diagnostics::ExportSecrets{"/home/ada", {"ada"}, {"stage-pc"}});
            // The reason for a failed write is dropped here. The caller gets the same empty result
            // as with no directory at all, which is why the export test expects one status for
            // both.
            if (!written) return std::nullopt;
            return *written;
        };
        return s;
    }
};

// `fx` builds the shell, so it is declared first and destroyed after it. `services.dir` starts
// empty: until a test sets one, the controls run without a diagnostics directory, and the
// temporary folder is only a place to make one in.
struct DiagnosticsFixture : ::testing::Test {
    testing::LoopShell fx;
    std::unique_ptr<shell::IcedShell> shell = fx.build();
    LoopState loop;
    Services services;
    base::test_support::TempDir dir;

    // The message carries the control as a plain number, hence the cast. The fake services are
    // always passed explicitly, because the default argument would reach the real system.
    void control(DiagnosticsControl c) {
        apply_diagnostics_control(*shell, m::Diagnostics{static_cast<uint32_t>(c)}, services.get());
    }
    const std::optional<std::string>& status() const {
        return shell->chrome.crash_report.export_status;
    }
};

// Walks the export through its four situations in turn: nothing pending, a good write, a write
// that fails, and no directory.
TEST_F(DiagnosticsFixture, ExportWritesTheScrubbedReportOrSaysThereIsNoFolder) {
    control(DiagnosticsControl::ExportReport);
    EXPECT_FALSE(status()) << "no pending report: nothing";

    // The host is in capitals here while the secret handed to the export is `stage-pc`, so the
    // report comes out right only if the scrub ignores case for it.
    shell->chrome.crash_report.pending = core::diagnostics::PendingCrashReport{
        .details = "panic in /home/ada/show/render.cpp on STAGE-PC for user Ada",
        .record = dir / "1.json"};
    services.dir = dir / "diag";
    fs::create_directories(*services.dir);
    control(DiagnosticsControl::ExportReport);
    const fs::path report = *services.dir / "crash-report.txt";
    EXPECT_EQ(status(), "Exported crash report to " + report.string());
    const std::string text = read(report);
    EXPECT_EQ(text.find("ada"), std::string::npos) << text;
    EXPECT_EQ(text.find("STAGE-PC"), std::string::npos) << text;
    // The two checks above would also pass on an empty report. Finding the placeholder proves that
    // text was written and that the host was replaced rather than the line dropped.
    EXPECT_NE(text.find("<host>"), std::string::npos) << text;

    // The folder became a file: the write fails, and the report has nowhere to go.
    fs::remove_all(*services.dir);
    // The folder has to be removed first, since a stream cannot open a path that is a directory.
    // The pending report set earlier is still there, so this press does reach the export.
    std::ofstream(*services.dir) << "x";
    control(DiagnosticsControl::ExportReport);
    EXPECT_EQ(status(), EXPORT_NO_DIRECTORY_STATUS);

    services.dir.reset();
    control(DiagnosticsControl::ExportReport);
    EXPECT_EQ(status(), EXPORT_NO_DIRECTORY_STATUS);
}

// The two settings treat a failed or skipped save differently, so the steps share one shell and
// build on the state the previous step left.
TEST_F(DiagnosticsFixture, LocalToggleAndUploadConsent) {
    shell->settings.local_diagnostics = true;
    control(DiagnosticsControl::ToggleLocal);
    EXPECT_FALSE(shell->settings.local_diagnostics);
    // One press turns true into false, and that same new value must reach both the running setting
    // and the saved one.
    EXPECT_EQ(services.local_set, std::vector{false});
    EXPECT_EQ(services.local_saved, std::vector{false});
    services.armed = false;
    control(DiagnosticsControl::ToggleLocal);
    EXPECT_EQ(services.local_saved.size(), 1u)
        << "not persisted before the start-up chose a directory";

    // The error stays set for both consent presses below. Failure is judged by direction: an
    // acceptance that cannot be saved does not count, while a refusal takes effect at once and the
    // status says that it was not saved.
    services.consent_error = "read-only settings";
    control(DiagnosticsControl::AcceptUpload);
    EXPECT_EQ(status(), "Could not persist crash-upload consent: read-only settings");
    // Compared with true rather than with false, because the setting is optional and may still be
    // unset at this point.
    EXPECT_NE(shell->settings.upload_diagnostics, std::optional(true))
        << "the toggle stays as it was";
    control(DiagnosticsControl::DeclineUpload);
    EXPECT_EQ(shell->settings.upload_diagnostics, std::optional(false))
        << "off for the session all the same";
    EXPECT_EQ(status(),
              "Crash upload is disabled for this session, but the setting could not be saved: "
              "read-only settings");
    // With saving possible again, acceptance takes hold and also clears the status left by the
    // failed attempt.
    services.consent_error.reset();
    control(DiagnosticsControl::AcceptUpload);
    EXPECT_EQ(shell->settings.upload_diagnostics, std::optional(true));
    EXPECT_FALSE(status());
}

// The path need not exist, as the fake opener only records it. The first press, with no directory,
// must not reach the opener at all.
TEST_F(DiagnosticsFixture, OpenFolderUsesTheOpenerOnlyWithADirectory) {
    control(DiagnosticsControl::OpenFolder);
    EXPECT_TRUE(services.opened.empty());
    services.dir = "/data/diag";
    services.open_error = "no opener";
    control(DiagnosticsControl::OpenFolder);
    EXPECT_EQ(services.opened, std::vector<std::string>{"/data/diag"});
    EXPECT_FALSE(status()) << "a failed open is ignored";
}

// Replaces the update check with one that counts its runs and always answers that the program is
// up to date, so no test touches the network. The count rises when a plan's work is run, not when
// the button is pressed.
struct UpdateCheckFixture : DiagnosticsFixture {
    int checks = 0;
    void SetUp() override {
        loop.update_check = [this](const std::atomic<bool>&) {
            ++checks;
            return upd::UpdateCheckOutcome(upd::outcome::UpToDate{"1.0"});
        };
    }
    // The outcome matters to Dismiss, which names the notice the user was looking at. The other
    // controls are pressed without one.
    StandaloneTaskPlan press(UpdateCheckControl c,
                             std::optional<upd::UpdateCheckOutcome> outcome = std::nullopt) {
        return apply_update_check_control(
            *shell, loop, m::UpdateCheck{static_cast<uint8_t>(c), std::move(outcome)},
            services.get());
    }
    const std::optional<std::string>& message() const {
        return shell->chrome.update_check.action_message;
    }
};

// Follows one check from the press through the worker to its completion. The steps must run in
// this order, because the second press relies on the first check still being under way.
TEST_F(UpdateCheckFixture, CheckNowRunsOneWorkerAfterTheLegalTerms) {
    // Without accepted terms the press is silent: no worker and no message either.
    EXPECT_TRUE(press(UpdateCheckControl::CheckNow).is_none()) << "terms not accepted";
    EXPECT_FALSE(message());
    shell->settings.accept_current_legal_terms();
    auto plan = press(UpdateCheckControl::CheckNow);
    ASSERT_TRUE(plan.as<plan::OffExecutor>());
    EXPECT_EQ(message(), UPDATE_CHECKING_STATUS);
    // Nothing has completed the first check yet, so this press gets an empty plan and only changes
    // the message.
    EXPECT_TRUE(press(UpdateCheckControl::CheckNow).is_none());
    EXPECT_EQ(message(), UPDATE_CHECK_RUNNING_STATUS);
    // The test plays the loop's part: it runs the worker's function on its own thread and passes
    // the answer on by hand. Until complete_update_check is called the check counts as running.
    auto answer = plan.as<plan::OffExecutor>()->work();
    EXPECT_EQ(checks, 1);
    auto& done = std::get<m::UpdateCheckCompleted>(answer);
    complete_update_check(*shell, loop, done.outcome);
    EXPECT_FALSE(shell->chrome.update_check.running);
    EXPECT_FALSE(message());
    EXPECT_EQ(shell->chrome.update_check.latest,
              upd::UpdateCheckOutcome(upd::outcome::UpToDate{"1.0"}));
}

TEST_F(UpdateCheckFixture, LinksOpenOnlyValidHttpsAddressesOfTheCurrentOutcome) {
    struct Case {
        const char* name;
        std::optional<upd::UpdateCheckOutcome> outcome;
        UpdateCheckControl control;
        std::string expected;
        std::vector<std::string> opened;
    };
    // Filled in before the table is built, because each row takes a copy. The notes address is
    // plain http on purpose: it is present but must be treated like a missing one.
    upd::outcome::UpdateAvailable available;
    available.download_url = "https://example.org/get";
    available.release_notes_url = "http://example.org/notes";
    // Which address is used depends on the kind of outcome. An available release brings its own; a
    // retracted release, a failed check and an untrusted clock fall back to the general download
    // page; the remaining rows have nothing to open, and `opened` must stay empty.
    const std::vector<Case> cases = {
        {"no outcome",
         std::nullopt,
         UpdateCheckControl::OpenDownload,
         "No download page URL is available for this update.",
         {}},
        {"release download",
         available,
         UpdateCheckControl::OpenDownload,
         "Opened download page in your browser.",
         {"https://example.org/get"}},
        {"notes not https",
         available,
         UpdateCheckControl::OpenReleaseNotes,
         "No release notes URL is available for this update.",
         {}},
        {"retracted: the download page",
         upd::outcome::Retracted{"1.0", "bad"},
         UpdateCheckControl::OpenDownload,
         "Opened download page in your browser.",
         {std::string(UPDATE_DOWNLOAD_PAGE_URL)}},
        {"check failed: the download page",
         upd::outcome::CheckFailed{"boom"},
         UpdateCheckControl::OpenDownload,
         "Opened download page in your browser.",
         {std::string(UPDATE_DOWNLOAD_PAGE_URL)}},
        {"clock not trusted: the download page",
         upd::outcome::ClockNotTrusted{"1.0"},
         UpdateCheckControl::OpenDownload,
         "Opened download page in your browser.",
         {std::string(UPDATE_DOWNLOAD_PAGE_URL)}},
        {"trust refreshed: no download",
         upd::outcome::KeyRecoveryAnnounced{"1.0"},
         UpdateCheckControl::OpenDownload,
         "No download page URL is available for this update.",
         {}},
        {"no release: no notes",
         upd::outcome::UpToDate{"1.0"},
         UpdateCheckControl::OpenReleaseNotes,
         "No release notes URL is available for this update.",
         {}},
    };
    for (const auto& c : cases) {
        // The recorder adds up over the rows, so it is emptied for each. The message is left
        // alone, as each press is expected to replace it.
        services.opened.clear();
        shell->chrome.update_check.latest = c.outcome;
        press(c.control);
        EXPECT_EQ(message(), c.expected) << c.name;
        EXPECT_EQ(services.opened, c.opened) << c.name;
    }
    // The address is valid here, so the opener is reached and its own error text must appear in
    // the message.
    services.open_error = "no browser";
    shell->chrome.update_check.latest = available;
    press(UpdateCheckControl::OpenDownload);
    EXPECT_EQ(message(), "Could not open download page: no browser");
}

// Outcomes are compared by their whole value. The two used here are of the same kind and version
// and differ only in the reason, `older` against `bad`, which is enough to make the first press
// miss.
TEST_F(UpdateCheckFixture, DismissHidesOnlyTheCurrentOutcome) {
    const upd::UpdateCheckOutcome shown = upd::outcome::Retracted{"1.0", "bad"};
    shell->chrome.update_check.latest = shown;
    // Acts as a click on a notice that has been replaced since. It must not hide the newer one.
    press(UpdateCheckControl::Dismiss,
          upd::UpdateCheckOutcome(upd::outcome::Retracted{"1.0", "older"}));
    EXPECT_FALSE(shell->chrome.update_check.dismissed);
    press(UpdateCheckControl::Dismiss, shown);
    // The dismissed outcome itself is stored, not just a flag, so it can be told apart from a
    // different outcome.
    EXPECT_EQ(shell->chrome.update_check.dismissed, shown);
}

}  // namespace
}  // namespace vantrel::ui::effects
