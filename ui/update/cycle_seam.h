#pragma once
// The shell's cycle alone, for the tests and benches of other rooms: one
// message past the router's handlers, the tick block and the execute phase,
// answered with the action it resolved to. The program itself only ever calls
// `update` (update.h); the cycle's entries and hooks (cycle.h) stay inside
// ui/update.

#include <optional>

#include "core/app/app_action.h"
#include "ui/values/message.h"

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::update {

std::optional<core::app::AppAction> cycle_one_message(shell::IcedShell& shell,
                                                      values::IcedMessage message);

}  // namespace vantrel::ui::update
