#pragma once
// The missing-media recovery panel: the notice about clips that did not
// resolve, the folder relink prompt, the pending relink plan and one choice
// per candidate of an ambiguous file. The Sources dock and the Locate Missing
// Media dialog both show it.

#include <optional>

#include "ui/element/element.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::views {

// None while nothing is missing and no relink waits for the operator.
std::optional<element::Element> missing_media_recovery_view(const shell::IcedShell& shell);
// The Locate Missing Media dialog's body: the panel, or the status line (a
// plain text when nothing is left to relink).
element::Element missing_media_relink_body(const shell::IcedShell& shell);

}  // namespace vantrel::ui::views
