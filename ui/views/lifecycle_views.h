#pragma once
// The control window's notices about the application's own life: crash,
// restored session, blocked exit, upload consent, the full-window gate
// dialog and the legal document rows.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/update/update_check.h"
#include "ui/element/element.h"
#include "ui/values/presentation.h"
#include "ui/values/window_chrome.h"

namespace vantrel::ui::views {

inline constexpr std::string_view PRODUCT_NAME = "Vantrel";

element::Element session_notice_message(element::Element badge, std::string message);
element::Element session_notice(element::Element message, std::vector<element::Element> actions);
element::Element session_notice_surface(element::Element content);

element::Element crash_report_banner(const std::filesystem::path& record, bool details_open,
                                     const std::optional<std::string>& export_status);
// Kept at exit: the last run closed with a restored show it never saved, and
// kept it rather than drop its only copy.
element::Element session_recovered_banner(bool kept_at_exit = false);
element::Element clean_exit_error_banner(const values::CleanExitFailure& failure);
// What opening the user guide from the Help menu did, with its dismissal.
element::Element guide_notice_banner(const std::string& notice);
// The privacy-policy button only when its address passes the https check.
element::Element upload_consent_prompt(std::string_view privacy_policy_url);

// Which legal documents can be opened: 0 licence, 1 privacy policy (when their
// address passes the https check), 2 the embedded third-party notices.
bool legal_document_available(uint8_t document, const values::ControlWindowChrome& chrome);
element::Element legal_document_row(std::string label, uint8_t document,
                                    values::LegalControl payload,
                                    const values::ControlWindowChrome& chrome);

element::Element gate_dialog(std::string title, element::Element body,
                             std::vector<element::Element> actions);

// The update notice's content in a container whose identity follows the
// outcome and the details flag, so a different notice starts with fresh
// widget state and the same one keeps it.
element::Element update_notice_banner_widget(
    element::Element content, const std::optional<core::update::UpdateCheckOutcome>& outcome,
    bool details);
std::string update_notice_identity(const std::optional<core::update::UpdateCheckOutcome>& outcome,
                                   bool details);

}  // namespace vantrel::ui::views
