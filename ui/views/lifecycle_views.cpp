/*
 * Builds the control window's session banners, its gate dialog and the legal document rows out of
 * the values passed in, and keeps no state of its own. A banner is put together in three steps: a
 * badge and text become a message, the message and its buttons become a row, and the row gets the
 * shared surface. Button presses leave as messages, most of them carrying an enum value as a
 * number. An https check decides whether the licence and privacy policy can be opened. The update
 * notice is wrapped in a container whose id is computed from its content, so that widget state
 * follows the notice.
 */
#include "ui/views/lifecycle_views.h"

#include <functional>

#include "core/update/web_url.h"
#include "ui/kit/widgets.h"

namespace vantrel::ui::views {

using namespace element;
using values::DiagnosticsControl;
using values::LegalControl;
using values::ShellSection;

namespace {

// The section travels as its numeric value, as do the controls in the two helpers below, so the
// receiving side has to read the number with the same enum. The message names no wanted state:
// opening and closing a section send exactly the same thing.
Message toggle(ShellSection s) {
    return values::IcedMessage(values::message::ToggleSection{.section = static_cast<uint32_t>(s)});
}
Message legal(LegalControl c) {
    return values::IcedMessage(values::message::Legal{.control = static_cast<uint32_t>(c)});
}
Message diagnostics(DiagnosticsControl c) {
    return values::IcedMessage(values::message::Diagnostics{.control = static_cast<uint32_t>(c)});
}
Text small_muted(std::string s) {
    return Text{.content = std::move(s), .size = 11, .color = kit::palette::MUTED_TEXT};
}

// Only whether the address can be normalised is used; the normalised text is dropped. The buttons
// that depend on this check send a control value, not the address itself.
bool https_ok(std::string_view url) {
    return core::update::web_url::normalized_https_url(url).has_value();
}

}  // namespace

Element session_notice_message(Element badge, std::string message) {
    return Row{.children = {std::move(badge),
                            Text{.content = std::move(message), .size = 12, .wrap = true}},
               .spacing = 12,
               .width = fill(),
               .align_y = Align::Center};
}

// The message comes first and the actions follow in vector order, so the order in which callers
// push their buttons is the order on screen. The extra slot in the reserve is for the message.
Element session_notice(Element message, std::vector<Element> actions) {
    Row row{.spacing = 8, .width = fill(), .align_y = Align::Center};
    row.children.reserve(actions.size() + 1);
    row.children.push_back(std::move(message));
    for (auto& a : actions) row.children.push_back(std::move(a));
    return row;
}

Element session_notice_surface(Element content) {
    ContainerStyle style;
    style.text = kit::palette::TEXT;
    style.background = kit::palette::PANEL;
    style.border = Border{kit::palette::HAIRLINE, 1, kit::radius::SECTION};
    return Container{
        .child = std::move(content), .padding = Padding(8, 12), .width = fill(), .style = style};
}

// `details_open` selects between two layouts. Closed, the banner is only the notice row with its
// two buttons. Open, the same row is followed by the record's path and the export controls.
Element crash_report_banner(const std::filesystem::path& record, bool details_open,
                            const std::optional<std::string>& export_status) {
    Element badge = kit::chip("Crash report", kit::BadgeTone::Muted, FontKind::Default, false);
    Element message = session_notice_message(
        std::move(badge), std::string(PRODUCT_NAME) + " closed unexpectedly last session.");
    std::vector<Element> actions;
    actions.push_back(kit::action_button(details_open ? "Hide details" : "Review details")
                          .sends(toggle(ShellSection::CrashReportDetails)));
    actions.push_back(kit::action_button("Dismiss").sends(toggle(ShellSection::CrashReport)));
    Element notice = session_notice(std::move(message), std::move(actions));
    // The early return also hides the export status, so a result set while the details are closed
    // is seen only once they are opened.
    if (!details_open) return session_notice_surface(std::move(notice));
    Row export_row{.children = {kit::action_button("Export report")
                                    .sends(diagnostics(DiagnosticsControl::ExportReport))},
                   .spacing = 12,
                   .align_y = Align::Center};
    // Without a status the row holds the button alone, so no empty text takes up the spacing
    // beside it.
    if (export_status) export_row.children.push_back(small_muted(*export_status));
    Element path = kit::selectable_inset_card(
        Text{.content = record.string(), .size = 11, .font = FontKind::Monospace}, false);
    return session_notice_surface(
        Column{.children = {std::move(notice), std::move(path), std::move(export_row)},
               .spacing = 12,
               .width = fill()});
}

// The flag changes only the wording. Both cases share one section value for the dismissal, so they
// are one notice to the rest of the window and cannot be dismissed separately.
Element session_recovered_banner(bool kept_at_exit) {
    Element badge = kit::chip(kept_at_exit ? "Session kept" : "Session recovered",
                              kit::BadgeTone::Accent, FontKind::Default, false);
    std::vector<Element> actions;
    actions.push_back(
        kit::action_button("Dismiss").sends(toggle(ShellSection::RecoveredSessionNotice)));
    return session_notice_surface(session_notice(
        session_notice_message(std::move(badge),
                               kept_at_exit ? "Brought back the show you closed without saving; "
                                              "save it to keep it in a template."
                                            : "Restored from your last autosave after an "
                                              "unexpected exit."),
        std::move(actions)));
}

Element clean_exit_error_banner(const values::CleanExitFailure& failure) {
    Element badge = kit::chip("Exit blocked", kit::BadgeTone::Danger, FontKind::Default, false);
    std::vector<Element> actions;
    // Leaving without previews is offered only when the thumbnail cache is what blocked the exit.
    // For any other kind of failure the sole button is the retry, so the user is not offered a way
    // out that would skip something else.
    if (failure.kind == values::CleanExitFailure::Kind::ThumbnailCache)
        actions.push_back(
            kit::action_button("Exit without previews")
                .sends(values::IcedMessage(values::message::ExitWithoutSavingPreviews{})));
    // Retrying sends the ordinary `LegalControl::Exit` message, with nothing to mark it as a
    // second attempt.
    actions.push_back(kit::primary_action_button("Retry exit").sends(legal(LegalControl::Exit)));
    return session_notice_surface(session_notice(
        session_notice_message(std::move(badge), failure.error), std::move(actions)));
}

Element guide_notice_banner(const std::string& notice) {
    Element badge = kit::chip("User guide", kit::BadgeTone::Muted, FontKind::Default, false);
    std::vector<Element> actions;
    actions.push_back(kit::action_button("Dismiss").sends(toggle(ShellSection::GuideNotice)));
    return session_notice_surface(
        session_notice(session_notice_message(std::move(badge), notice), std::move(actions)));
}

// The question can be answered with or without a usable policy address: a missing or rejected one
// removes only the policy button. Accepting and declining are separate messages, and building the
// prompt sends neither.
Element upload_consent_prompt(std::string_view privacy_policy_url) {
    Element message = Column{
        .children = {Text{.content = "Upload crash reports?", .size = 13},
                     small_muted("Waiting and future reports are sent with file paths, media and "
                                 "device names, and your user and computer names removed. No "
                                 "media files are uploaded.")},
        .spacing = 4,
        .width = fill()};
    std::vector<Element> actions;
    if (https_ok(privacy_policy_url)) {
        Button privacy = kit::material_tertiary_button("Privacy policy", false);
        privacy.padding = Padding(6, 8);
        actions.push_back(std::move(privacy).sends(legal(LegalControl::OpenPrivacyPolicy)));
    }
    actions.push_back(
        kit::action_button("Not now").sends(diagnostics(DiagnosticsControl::DeclineUpload)));
    actions.push_back(kit::primary_action_button("Upload reports")
                          .sends(diagnostics(DiagnosticsControl::AcceptUpload)));
    return session_notice_surface(session_notice(std::move(message), std::move(actions)));
}

// Documents 0 and 1 depend on an address from `chrome`, so the result can differ between builds.
// Document 2 needs no address and is available in every case. An unknown number gives false, and
// its row then shows the fallback text instead of a button.
bool legal_document_available(uint8_t document, const values::ControlWindowChrome& chrome) {
    switch (document) {
        case 0:
            return https_ok(chrome.license_agreement_url);
        case 1:
            return https_ok(chrome.privacy_policy_url);
        case 2:
            return true;
        default:
            return false;
    }
}

// `document` decides whether the button appears and `payload` decides what it sends. Nothing here
// ties the two together, so the caller must pass a pair that means the same document.
Element legal_document_row(std::string label, uint8_t document, LegalControl payload,
                           const values::ControlWindowChrome& chrome) {
    Row row{.children = {Text{.content = std::move(label), .size = 12}},
            .spacing = 8,
            .height = fixed(30),
            .align_y = Align::Center};
    if (legal_document_available(document, chrome)) {
        Button open = kit::material_tertiary_button("Open", false);
        open.padding = Padding(0, 8, 0, 8);
        row.children.push_back(std::move(open).sends(legal(payload)));
    } else {
        row.children.push_back(small_muted("Not set in this build"));
    }
    return row;
}

// The outer container fills the window in both directions with the base colour and centres the
// 520-wide dialog in it, so the dialog stands on a plain backdrop. The id is the same for every
// gate, whatever its title, body or actions.
Element gate_dialog(std::string title, Element body, std::vector<Element> actions) {
    Element frame =
        kit::dialog_frame(std::move(title), std::move(body), kit::DialogSize{.width = fixed(520)},
                          kit::DialogActions{std::move(actions)}, std::nullopt);
    ContainerStyle style;
    style.text = kit::palette::TEXT;
    style.background = kit::palette::BASE;
    return Container{.child = std::move(frame),
                     .id = "gate-dialog",
                     .padding = Padding(24),
                     .width = fill(),
                     .height = fill(),
                     .align_x = Align::Center,
                     .align_y = Align::Center,
                     .style = style};
}

// The text starts with the details flag, so opening the details changes the identity even when the
// outcome stays the same. Without an outcome the text is just "d0" or "d1", which still gives a
// valid id.
std::string update_notice_identity(const std::optional<core::update::UpdateCheckOutcome>& outcome,
                                   bool details) {
    // Every field of the outcome goes into the text, so equal outcomes give
    // equal identities and different ones (almost surely) different ones.
    std::string text = details ? "d1" : "d0";
    if (outcome) {
        // Appended piecewise: GCC 12 takes `":" + std::string&&` for an overlapping copy
        // (-Wrestrict).
        text += ':';
        // The index separates outcome types that carry the same strings. A type without a branch
        // in the visitor is told apart by this number alone, so a new type with fields of its own
        // needs a branch too.
        text += std::to_string(outcome->index());
        std::visit(
            [&](const auto& o) {
                using O = std::decay_t<decltype(o)>;
                // The tags keep values apart that would otherwise read alike: a missing optional
                // adds "|n", while one that is present but empty adds "|o". With "1.2" a plain
                // string adds "|s1.2". Types other than these two match no branch and add nothing,
                // so a field of another type needs its own case.
                auto add = [&](const auto& v) {
                    using V = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<V, std::string>)
                        text += "|s" + v;
                    else if constexpr (std::is_same_v<V, std::optional<std::string>>)
                        text += v ? "|o" + *v : "|n";
                };
                if constexpr (std::is_same_v<O, core::update::outcome::UpdateAvailable>) {
                    add(o.download_url), add(o.release_notes_url), add(o.message),
                        add(o.current_version), add(o.available_version);
                } else if constexpr (std::is_same_v<O,
                                                    core::update::outcome::RollbackRecommended>) {
                    add(o.download_url), add(o.release_notes_url), add(o.current_version),
                        add(o.recommended_version), add(o.message);
                } else if constexpr (std::is_same_v<O, core::update::outcome::Retracted>) {
                    add(o.current_version), add(o.message);
                }
            },
            static_cast<const core::update::UpdateCheckOutcome::variant&>(*outcome));
    }
    // Sixteen hex digits and the terminating zero fill the 17 bytes. The zero padding gives ids of
    // one length even for small hashes.
    char hex[17];
    // The standard promises equal `std::hash` results for equal strings only within one run of the
    // program. The id is fit for matching widgets while the window lives, not for storing.
    std::snprintf(hex, sizeof hex, "%016zx", std::hash<std::string>{}(text));
    return std::string("update-notice-") + hex;
}

// `outcome` and `details` must be the values that `content` was built from. Otherwise the id would
// stay the same while the notice changes, and old widget state would carry over to it.
Element update_notice_banner_widget(Element content,
                                    const std::optional<core::update::UpdateCheckOutcome>& outcome,
                                    bool details) {
    return Container{.child = std::move(content),
                     .id = update_notice_identity(outcome, details),
                     .width = fill()};
}

}  // namespace vantrel::ui::views
