// Preferences as an operator uses it, on the real program: the About tab's
// texts and "Check for updates" against a signed release feed served over TLS
// on 127.0.0.1, the crash-upload choice across restarts, and the audio input's
// device and sensitivity. What the dialog says is read off the window's pixels.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/testing/test_time.h"
#include "core/settings/app_settings.h"
#include "core/update/testing/update_fixture.h"
#include "core/update/update_trust_store.h"
#include "core/update_http/testing/local_https_server.h"
#include "preferences_dialog.h"
#include "screen_text.h"
#include "show_harness.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
namespace upd = core::update::test_support;
using core::settings::AppSettings;
using namespace std::chrono_literals;

void edit_settings(const fs::path& data, const std::function<void(AppSettings&)>& change) {
    const fs::path path = AppSettings::path_in(data);
    AppSettings s = AppSettings::load_from(path);
    change(s);
    ASSERT_TRUE(s.save_to(path).has_value());
}

const core::update_http::test_support::TestCertificateAuthority& authority() {
    static core::update_http::test_support::TestCertificateAuthority ca;
    return ca;
}

TEST(Preferences, AboutShowsItsTextsAndFindsTheNewerReleaseOnTheLocalServer) {
    core::update_http::test_support::LocalHttpsServer server{authority()};
    const auto publish = [&](const nlohmann::ordered_json& doc) {
        const std::string text = doc.dump(2);
        server.route("/updates/latest.json", {200, text});
        server.route("/updates/latest.json.minisig", {200, upd::active_key().sign(text)});
    };
    publish(upd::manifest("active", 7));
    ShowRun run({}, true, [&](const fs::path& data) {
        edit_settings(data, [&](AppSettings& s) {
            s.update_check_url = server.url("/updates/latest.json");
            s.update_active_public_key = upd::active_key().public_key;
            s.update_reserve_public_key = upd::reserve_key().public_key;
            s.update_ca_file = authority().ca_file().string();
        });
    });
    ASSERT_TRUE(run.started()) << "no private display";
    const std::string control = run.control_window();
    ASSERT_FALSE(control.empty()) << run.log();
    // The start-up check reaches the local server and trusts its certificate.
    const auto fetched = [&](size_t n) {
        const auto until = vantrel::testing::deadline(60s);
        while (server.requests().size() < n && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(100ms);
        return server.requests().size() >= n;
    };
    ASSERT_TRUE(fetched(2)) << run.log();
    std::this_thread::sleep_for(1s);

    open_about(run, control);
    ScreenText about = wait_for_text(run, control, "Update available: Vantrel 1.2.1.");
    ShowRun::keep(run.grab(control), "prefs-about-update-available.png");
    EXPECT_TRUE(about.shows("Update available: Vantrel 1.2.1.")) << about.text();
    for (const char* line :
         {"Preferences", "Control", "Diagnostics", "About", "Vantrel", "Version 1.2.0",
          "projection-mapping control.", "Check for updates", "Open download", "Release notes",
          "NDI® is a registered trademark of Vizrt NDI AB.", "EULA", "Privacy policy",
          "Third-party notices"})
        EXPECT_TRUE(about.shows(line)) << line << "\n" << about.text();
    EXPECT_TRUE(about.shows("Build:")) << about.text();

    // The feed moves on to this version: a second check says so, and offers nothing to open.
    nlohmann::ordered_json current = upd::manifest("active", 8);
    current["release"] = upd::release("1.2.0");
    publish(current);
    ASSERT_TRUE(press(run, control, "Check for updates")) << about.text();
    ASSERT_TRUE(fetched(4)) << run.log();
    about = wait_for_text(run, control, "Vantrel 1.2.0 is up to date.");
    ShowRun::keep(run.grab(control), "prefs-about-up-to-date.png");
    EXPECT_TRUE(about.shows("Vantrel 1.2.0 is up to date.")) << about.text();
    EXPECT_FALSE(about.shows("Open download")) << about.text();
    EXPECT_FALSE(about.shows("Release notes")) << about.text();
    // The newer sequence is what this machine trusts now.
    const fs::path trust = run.home() / "config" / "vantrel" / "update-trust.json";
    const auto trusted = core::update::load_update_trust_state_from(trust);
    ASSERT_TRUE(trusted && *trusted) << base::test_support::read_file(trust);
    EXPECT_EQ((*trusted)->highest_sequence, 8u);

    // The other two tabs, as they are drawn.
    ASSERT_TRUE(press(run, control, "Diagnostics"));
    ScreenText diagnostics = wait_for_text(run, control, "Write local crash reports");
    ShowRun::keep(run.grab(control), "prefs-diagnostics.png");
    EXPECT_TRUE(diagnostics.shows("Unavailable")) << diagnostics.text();
    ASSERT_TRUE(press(run, control, "Control"));
    ScreenText inputs = wait_for_text(run, control, "AUDIO INPUT");
    ShowRun::keep(run.grab(control), "prefs-control-tab.png");
    EXPECT_TRUE(inputs.shows("OSC is off.")) << inputs.text();
    EXPECT_TRUE(inputs.shows("Audio input is off.")) << inputs.text();
}

// The upload choice shows only where an upload endpoint is configured (a site
// setting here; nothing listens on it and nothing is sent). Each press is in
// the settings file at once and is what the next start shows; a withdrawal
// leaves a purge request that the next start carries out.
TEST(Preferences, TheCrashUploadChoiceIsWhatTheNextStartShows) {
    base::test_support::TempDir home{"vantrel-e2e-upload-consent"};
    const fs::path data = home / "data" / "vantrel";
    write_test_settings(home / "data", true);
    edit_settings(data,
                  [](AppSettings& s) { s.crash_upload_endpoint = "https://127.0.0.1:9/crash"; });
    const fs::path settings = AppSettings::path_in(data);
    struct Start {
        const char* shows;  // the copy under the toggle at this start
        bool on;            // the toggle is drawn on
        std::optional<bool> stored_after_press;
        const char* picture;
    };
    const Start starts[] = {
        {"Not answered yet.", false, true, "prefs-upload-unanswered.png"},
        {"Upload is enabled.", true, false, "prefs-upload-on.png"},
        {"Upload is off.", false, std::nullopt, "prefs-upload-off.png"},
    };
    for (const Start& start : starts) {
        ShowRun run({}, home.path());
        ASSERT_TRUE(run.started()) << "no private display";
        const std::string control = run.control_window();
        ASSERT_FALSE(control.empty()) << run.log();
        std::this_thread::sleep_for(2s);
        open_about(run, control);
        wait_for_text(run, control, "Check for updates");
        ASSERT_TRUE(press(run, control, "Diagnostics")) << start.shows;
        const ScreenText tab = wait_for_text(run, control, start.shows);
        const Image shot = run.grab(control);
        ShowRun::keep(shot, start.picture);
        EXPECT_TRUE(tab.shows(start.shows)) << tab.text();
        EXPECT_FALSE(tab.shows("Unavailable")) << tab.text();
        const auto toggle = toggle_beside(tab, "Upload crash reports");
        ASSERT_TRUE(toggle) << tab.text();
        EXPECT_EQ(drawn_on(shot, *toggle), start.on) << start.shows;
        if (start.stored_after_press) {
            const auto [x, y] = centre(*toggle);
            run.click(control, x, y);
            const auto stored = [&] { return AppSettings::load_from(settings).upload_diagnostics; };
            const auto until = vantrel::testing::deadline(10s);
            while (stored() != start.stored_after_press && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(100ms);
            EXPECT_EQ(stored(), start.stored_after_press)
                << base::test_support::read_file(settings);
        }
        run.key(control, "Escape");  // the dialog first: it keeps the keys to itself
        run.key(control, "ctrl+q");
        ASSERT_EQ(run.wait_exit(60s), std::optional(0)) << run.log();
        // The withdrawal's purge request was carried out at this start.
        if (std::string_view(start.shows) == "Upload is off.") {
            EXPECT_NE(run.log().find("crash-upload: purged 0 queued crash report(s)"),
                      std::string::npos)
                << run.log();
        }
    }
}

// Preferences > Control's audio input on a machine without a sound card:
// switched on, it listens on the system default and says what the capture
// answered; the sensitivity slider dragged to its end shows and stores the
// highest gain, which is what the next start shows.
TEST(Preferences, TheAudioInputIsSwitchedOnAndItsSensitivityKeptAcrossARestart) {
    base::test_support::TempDir home{"vantrel-e2e-audio-prefs"};
    const fs::path data = home / "data" / "vantrel";
    write_test_settings(home / "data", true);
    const fs::path settings = AppSettings::path_in(data);
    const auto open_control_tab = [&](ShowRun& run, const std::string& control) {
        std::this_thread::sleep_for(2s);
        open_about(run, control);
        wait_for_text(run, control, "Check for updates");
        EXPECT_TRUE(press(run, control, "Control"));
        return wait_for_text(run, control, "AUDIO INPUT");
    };
    {
        ShowRun run({}, home.path());
        ASSERT_TRUE(run.started()) << "no private display";
        const std::string control = run.control_window();
        ASSERT_FALSE(control.empty()) << run.log();
        ScreenText tab = open_control_tab(run, control);
        EXPECT_TRUE(tab.shows("Audio input is off.")) << tab.text();
        EXPECT_TRUE(tab.shows("System default")) << tab.text();
        EXPECT_TRUE(gain_shown(tab, "4")) << tab.text();
        const auto analyze = toggle_beside(tab, "Analyze audio input", Row::Setting);
        ASSERT_TRUE(analyze) << tab.text();
        EXPECT_FALSE(drawn_on(run.grab(control), *analyze));
        const auto [ax, ay] = centre(*analyze);
        run.click(control, ax, ay);
        // No sound card here: the capture on the system default answers why it cannot run.
        tab = wait_for_text(run, control, [](const ScreenText& t) {
            return t.shows("Cannot open audio input default:") && t.shows("Settings saved.");
        });
        ShowRun::keep(run.grab(control), "prefs-audio-on.png");
        EXPECT_TRUE(tab.shows("Cannot open audio input default:")) << tab.text();
        EXPECT_EQ(AppSettings::load_from(settings).audio_input.enabled, true)
            << base::test_support::read_file(settings);

        // The slider ends 8 pixels left of the gain label (read again: the save
        // notice above moved the rows down); held near its end and let go
        // past it, it stands at its highest.
        const auto gain = tab.line_end("Sensitivity");
        ASSERT_TRUE(gain) << tab.text();
        const int slider_y = (gain->y0 + gain->y1) / 2;
        run.drag(control, gain->x0 - 40, slider_y, control, gain->x1 + 80, slider_y);
        tab = wait_for_text(run, control, [](const ScreenText& t) { return gain_shown(t, "32"); });
        ShowRun::keep(run.grab(control), "prefs-audio-gain.png");
        EXPECT_TRUE(gain_shown(tab, "32")) << tab.text();
        const auto until = vantrel::testing::deadline(10s);
        while (AppSettings::load_from(settings).audio_input.gain != 32.0f &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(100ms);
        EXPECT_EQ(AppSettings::load_from(settings).audio_input.gain, 32.0f)
            << base::test_support::read_file(settings);
        run.key(control, "Escape");
        run.key(control, "ctrl+q");
        ASSERT_EQ(run.wait_exit(60s), std::optional(0)) << run.log();
    }
    ShowRun run({}, home.path());
    const std::string control = run.control_window();
    ASSERT_FALSE(control.empty()) << run.log();
    // The saved choice starts the capture at once, and its answer shows.
    open_control_tab(run, control);
    const ScreenText shown = wait_for_text(run, control, "Cannot open audio input default:");
    const Image shot = run.grab(control);
    ShowRun::keep(shot, "prefs-audio-next-start.png");
    EXPECT_TRUE(gain_shown(shown, "32")) << shown.text();
    const auto analyze = toggle_beside(shown, "Analyze audio input", Row::Setting);
    ASSERT_TRUE(analyze) << shown.text();
    EXPECT_TRUE(drawn_on(shot, *analyze));
    EXPECT_TRUE(shown.shows("Cannot open audio input default:")) << shown.text();
}

}  // namespace
}  // namespace vantrel::e2e
