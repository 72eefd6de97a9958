// The Sources dock's Live tab body: the discovered live sources.

#include "ui/views/deck_seams.h"
#include "ui/views/live_sources_view.h"

namespace vantrel::ui::views {

element::Element live_sources_body(const shell::IcedShell& shell) {
    return live_inputs_view(shell);
}

}  // namespace vantrel::ui::views
