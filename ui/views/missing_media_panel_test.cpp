/*
 * Runs preset state through the projection and checks the panel's texts, buttons and messages,
 * along with the dialog body that wraps it. The ui state is filled in first, then refresh copies
 * it into the prototype, and only then is the view built.
 */
#include "ui/views/missing_media_panel.h"

#include "ui/views/view_test_support.h"

namespace vantrel::ui::views {
namespace {

using namespace element;
using namespace testing;
namespace act = core::app::action;

// The panel reads its labels and relink items from prototype.preset_controls, so changes to
// ui.preset stay invisible to it until this has run.
void refresh(shell::IcedShell& shell) {
    shell.prototype.refresh_preset_controls(shell.ui);
}

TEST(MissingMediaPanel, NothingMissingLeavesTheDialogItsStatusLine) {
    auto shell = make_shell();
    refresh(*shell);
    EXPECT_FALSE(missing_media_recovery_view(*shell));
    EXPECT_EQ(texts(missing_media_relink_body(*shell)),
              (std::vector<std::string>{"No missing media references remain."}));
    // No refresh is needed here: with no panel to show, the dialog body reads the status straight
    // from the ui state.
    shell->ui.preset.status = "Relinked 2 media references from /new; 0 missing remain";
    EXPECT_EQ(texts(missing_media_relink_body(*shell)),
              (std::vector<std::string>{*shell->ui.preset.status}));
}

// The notice, the folder prompt, the pending plan and one button per candidate
// of the ambiguous file, each sending its relink; all refused while live.
TEST(MissingMediaPanel, ShowsTheNoticeThePlanAndTheCandidates) {
    auto shell = make_shell();
    auto& preset = shell->ui.preset;
    preset.status = "Found 1 missing media match in /new";
    preset.unresolved = {values::UnresolvedMediaNotice::Kind::MissingWithFolder, 2, 0, "clips"};
    values::PendingMissingMediaRelinkReview review{"/new"};
    // The count becomes the "Apply 1" label. The ambiguous file is listed separately: "/old/a.mp4"
    // shows as "a.mp4 ?" with a button for each of its two candidates.
    review.matched_count = 1;
    review.ambiguous.push_back({"/old/a.mp4", {"/new/x/a.mp4", "/new/y/a.mp4"}});
    preset.pending_relink_review = review;
    refresh(*shell);

    auto panel = missing_media_recovery_view(*shell);
    ASSERT_TRUE(panel);
    EXPECT_TRUE(has_text(*panel, "Missing media"));
    EXPECT_TRUE(has_text(*panel,
                         "Found 1 missing media match in /new \u00b7 2 clips missing \u2014 try "
                         "Locate folder for clips"));
    EXPECT_TRUE(has_text(*panel, "a.mp4 ?"));
    EXPECT_EQ(button_labels(*panel), (std::vector<std::string>{"Locate folder", "Apply 1", "Cancel",
                                                               "/new/x/a.mp4", "/new/y/a.mp4"}));
    EXPECT_TRUE(
        sent_as<values::message::BrowseMissingMediaFolder>(find_button(*panel, "Locate folder")));
    EXPECT_EQ(action_of(find_button(*panel, "Apply 1")->on_press),
              core::app::AppAction(act::ConfirmMissingMediaRelink{}));
    EXPECT_EQ(
        action_of(find_button(*panel, "/new/y/a.mp4")->on_press),
        core::app::AppAction(act::ApplyAmbiguousBulkRelinkCandidate{"/old/a.mp4", "/new/y/a.mp4"}));
    EXPECT_EQ(texts(missing_media_relink_body(*shell)), texts(*panel))
        << "the dialog shows the same panel";

    shell->ui.output.enabled = true;
    refresh(*shell);
    panel = missing_media_recovery_view(*shell);
    ASSERT_TRUE(panel);
    // Labels are the same as before; only the messages are gone, for Cancel as well as for the
    // relinks.
    for (const auto& label : button_labels(*panel))
        EXPECT_FALSE(find_button(*panel, label)->on_press) << label;
}

}  // namespace
}  // namespace vantrel::ui::views
