/*
 * Builds the missing-media panel from the projected preset controls: a status row, the folder
 * prompt, the pending plan and the ambiguous files, stacked in one card. Buttons are created first
 * and get their message only while the output is off, so during live output the panel looks
 * complete but nothing in it can be pressed. The dialog body reuses the panel and falls back to a
 * line of text when there is none.
 */
#include "ui/views/missing_media_panel.h"

#include <fmt/format.h>

#include "ui/kit/widgets.h"
#include "ui/views/menu_bar.h"

namespace vantrel::ui::views {

using namespace element;
namespace act = core::app::action;

namespace {

Element small_text(std::string text) {
    return Text{.content = std::move(text), .size = 11};
}

}  // namespace

std::optional<Element> missing_media_recovery_view(const shell::IcedShell& shell) {
    const auto& p = shell.prototype.preset_controls;
    const auto& review = p.pending_relink_review;
    // A pending review keeps the panel up even when the folder prompt is no longer wanted, so the
    // operator can still apply or cancel it.
    if (!p.relink_missing_folder_visible && !review) return std::nullopt;
    // Relinks rewrite the grid, so they wait while the output is live.
    const bool allowed = !shell.ui.output.enabled;
    std::vector<Element> rows;
    rows.push_back(Row{
        .children = {kit::chip("Missing media", kit::BadgeTone::Danger, FontKind::Default, false),
                     small_text(p.status_label.value_or(
                         "Resolve missing media references before the show."))},
        .spacing = 8,
        .align_y = Align::Center});
    // A button without a message is inert, which is how every control here is disabled.
    Button locate = kit::action_button("Locate folder");
    if (allowed)
        locate = std::move(locate).sends(
            values::IcedMessage(values::message::BrowseMissingMediaFolder{}));
    rows.push_back(Row{
        .children = {std::move(locate), small_text("Locate the folder containing moved media.")},
        .spacing = 6,
        .align_y = Align::Center});
    if (review) {
        Button apply = kit::primary_action_button(fmt::format("Apply {}", review->matched_count));
        Button cancel = kit::action_button("Cancel");
        if (allowed) {
            apply = std::move(apply).sends(dispatch_message(act::ConfirmMissingMediaRelink{}));
            cancel = std::move(cancel).sends(dispatch_message(act::CancelMissingMediaRelink{}));
        }
        Row plan{.children = {std::move(apply), std::move(cancel)},
                 .spacing = 6,
                 .align_y = Align::Center};
        if (p.pending_relink_ambiguity_label)
            plan.children.push_back(small_text(*p.pending_relink_ambiguity_label));
        rows.push_back(std::move(plan));
    }
    // These rows do not depend on the review above. Each choice sends the old path together with
    // the picked one, so every ambiguous file is settled separately.
    for (const auto& item : p.bulk_relink_ambiguity_items) {
        Row choices{.children = {small_text(fmt::format("{} ?", item.missing_label))},
                    .spacing = 6,
                    .align_y = Align::Center};
        for (const auto& c : item.candidates) {
            Button b = kit::action_button(c.label);
            b.padding = Padding(6, 10);
            if (allowed)
                b = std::move(b).sends(dispatch_message(
                    act::ApplyAmbiguousBulkRelinkCandidate{item.old_path, c.path}));
            choices.children.push_back(std::move(b));
        }
        rows.push_back(std::move(choices));
    }
    return kit::selectable_inset_card(
        Column{.children = std::move(rows), .spacing = 6, .width = fill()}, false);
}

Element missing_media_relink_body(const shell::IcedShell& shell) {
    if (auto panel = missing_media_recovery_view(shell)) return std::move(*panel);
    // Reads the status from the ui state and not from the projected label used in the panel.
    return small_text(shell.ui.preset.status.value_or("No missing media references remain."));
}

}  // namespace vantrel::ui::views
