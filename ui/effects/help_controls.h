#pragma once
// The legal terms' documents, the bundled user guide and the sample media:
// files the program carries are written to the data folder and opened, and
// addresses opened, all through the update check's opener (the system opener
// with the target as its one argument, never a shell).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ui/effects/task_plan.h"
#include "ui/values/message.h"
#include "ui/values/window_chrome.h"

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::effects {

inline constexpr std::string_view USER_GUIDE_NAME = "USER_GUIDE.md";
inline constexpr std::string_view THIRD_PARTY_NOTICES_NAME = "THIRD_PARTY_NOTICES.txt";

// Left as constructed, nothing is written and nothing opened: only the
// program wires the system's (a test never starts a real viewer).
struct HelpServices {
    std::function<std::optional<std::filesystem::path>()> data_dir = [] {
        return std::optional<std::filesystem::path>();
    };
    // Nothing on success, else the error's text.
    std::function<std::optional<std::string>(std::string)> open = [](std::string) {
        return std::optional<std::string>("no opener is set up");
    };

    static const HelpServices& system();
};

// The Legal message's open commands (Accept and Exit are the router's own).
// The Legal message's command that opens the NDI vendor's site.
inline constexpr auto LEGAL_OPEN_NDI_WEBSITE = static_cast<values::LegalControl>(4);

void apply_legal_open_control(shell::IcedShell& shell, values::LegalControl control,
                              const HelpServices& services);
// Writes the bundled guide and opens it; the notice says what happened.
// The notice goes to `notice` (the help notice the views are to show).
void apply_help_control(std::optional<std::string>& notice, const HelpServices& services);
StandaloneTaskPlan apply_sample_media_control(shell::IcedShell& shell,
                                              std::optional<std::string>& notice,
                                              values::SampleMediaControl control,
                                              const HelpServices& services);

// "Opened the {} in your browser.", "No {} URL is configured in this build." or "Could not open the
// {}: {}".
std::string legal_open_message(std::string_view document, bool configured,
                               const std::optional<std::string>& error);

}  // namespace vantrel::ui::effects
