// The legal documents, the bundled guide and the sample media controls: what
// they write, what they hand the opener and the notice each leaves.

#include <gtest/gtest.h>

#include <fstream>

#include "base/testing/temp_dir.h"
#include "ui/effects/help_controls.h"
#include "ui/effects/loop_test_fixture.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::effects {
namespace {

namespace fs = std::filesystem;
using values::LegalControl;

// The services hold `this` and read `data` and `open_error` when called, so a test can change
// either between two commands. The data folder is only named here, not created, which leaves
// making it to the code under test.
struct HelpFixture : ::testing::Test {
    testing::LoopShell fx;
    std::unique_ptr<shell::IcedShell> shell = fx.build();
    base::test_support::TempDir dir;
    std::optional<fs::path> data = dir / "data";
    std::vector<std::string> opened;
    std::optional<std::string> open_error;
    std::optional<std::string> notice;
    HelpServices services{[this] { return data; },
                          [this](std::string t) -> std::optional<std::string> {
                              opened.push_back(t);
                              return open_error;
                          }};
};

TEST_F(HelpFixture, LegalDocumentsOpenOnlyWhatIsConfiguredOrBundled) {
    shell->chrome.license_agreement_url = "https://example.org/eula";
    // Plain http, so this document must be refused although an address is set.
    shell->chrome.privacy_policy_url = "http://example.org/privacy";
    struct Case {
        LegalControl control;
        std::string note;
    };
    const std::vector<Case> cases = {
        {LegalControl::OpenLicenseAgreement, "Opened the EULA in your browser."},
        {LegalControl::OpenPrivacyPolicy, "No privacy policy URL is configured in this build."},
        {LegalControl::OpenThirdPartyNotices, "Opened the third-party notices in your browser."},
    };
    for (const auto& c : cases) {
        apply_legal_open_control(*shell, c.control, services);
        EXPECT_EQ(shell->chrome.legal_status_note, c.note);
    }
    const fs::path notices = *data / std::string(THIRD_PARTY_NOTICES_NAME);
    // Three commands, two openings: the refused address never reaches the opener. The notices
    // arrive as a file path, in a folder the test did not create.
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.org/eula", notices.string()}));
    EXPECT_TRUE(fs::file_size(notices) > 0);

    data.reset();
    apply_legal_open_control(*shell, LegalControl::OpenThirdPartyNotices, services);
    EXPECT_EQ(shell->chrome.legal_status_note,
              "No third-party notices URL is configured in this build.");
    // The missing data folder from the step above does not matter here, because the licence
    // agreement is opened by address and needs no file.
    open_error = "no browser";
    apply_legal_open_control(*shell, LegalControl::OpenLicenseAgreement, services);
    EXPECT_EQ(shell->chrome.legal_status_note, "Could not open the EULA: no browser");
}

TEST_F(HelpFixture, TheGuideIsRewrittenEachTimeAndOpened) {
    const fs::path guide = *data / std::string(USER_GUIDE_NAME);
    fs::create_directories(*data);
    std::ofstream(guide) << "damaged";
    apply_help_control(notice, services);
    EXPECT_EQ(notice, "Opened the bundled user guide.");
    // The damaged copy holds 7 bytes, so a size above 100 shows that the whole guide replaced it.
    EXPECT_GT(fs::file_size(guide), 100u) << "a damaged copy heals";
    EXPECT_EQ(opened, std::vector<std::string>{guide.string()});

    fs::remove(guide);
    fs::create_directories(guide);  // a folder in its place: the write fails
    apply_help_control(notice, services);
    // Stops the test if there is no notice, since the next line dereferences it. Only the start of
    // the notice is compared, because the rest is the system's own error text.
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->rfind("Could not open the user guide: ", 0), 0u);

    data.reset();
    apply_help_control(notice, services);
    EXPECT_EQ(notice, "Could not open the user guide because no app data directory is available.");
}

// The shell starts without samples, so the first call shows the empty case: no plan, only a
// notice. The later steps share one sample and the selection left by the load.
TEST_F(HelpFixture, SampleMediaLoadsOnTheClampedLayerOrOpensItsFolder) {
    auto plan = apply_sample_media_control(
        *shell, notice, values::SampleMediaControl::LoadIntoSelectedLayer, services);
    EXPECT_TRUE(plan.is_none());
    EXPECT_EQ(notice, "No bundled sample media is available in this build.");

    shell->sample_media = {"/samples/intro.mp4"};
    // Past the end of the shell's layers on purpose, to make the clamping visible.
    shell->ui.selected_target = base::LayerIndex(9);
    plan = apply_sample_media_control(*shell, notice,
                                      values::SampleMediaControl::LoadIntoSelectedLayer, services);
    const auto* msg = plan.as<plan::Message>();
    ASSERT_TRUE(msg);
    // Nothing is dispatched in this test; the load is read out of the returned message.
    const auto& load = std::get<core::app::action::LoadVideo>(
        std::get<values::message::Dispatch>(msg->message).action);
    const size_t last = shell->model.layers.size() - 1;
    EXPECT_EQ(load.layer, base::LayerIndex(last));
    EXPECT_EQ(shell->ui.selected_target, base::LayerIndex(last)) << "the clamped layer is stored";
    // The name appears without its folder, and the layer number is one more than the index.
    EXPECT_EQ(notice, "Loading intro.mp4 on layer " + std::to_string(last + 1) + ".");

    // The folder comes from the sample's path and need not exist, as the opener only records it.
    apply_sample_media_control(*shell, notice, values::SampleMediaControl::OpenFolder, services);
    EXPECT_EQ(opened, std::vector<std::string>{"/samples"});
    EXPECT_EQ(notice, "Opened bundled samples in your file manager.");
}

}  // namespace
}  // namespace vantrel::ui::effects
