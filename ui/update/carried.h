#pragma once
// What a message brings in with it: a tick's OSC clock, MIDI drain, running
// sequences and autopilot. Each input runs inside the message's own cycle,
// after the message is resolved and in order, and hands the actions it brings
// to `apply` (resolved and applied as a batch's are, its launches in place
// before the next input looks at the show); one post cycle and one rebuild
// then follow the message and everything it carried. Any carried action makes
// the rebuild a full one, as a batch's is.

#include <functional>
#include <vector>

#include "core/app/app_action.h"

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::update {

using ApplyCarriedActions = std::function<void(std::vector<core::app::AppAction>)>;
using CarriedInput = std::function<void(shell::IcedShell&, const ApplyCarriedActions& apply)>;

}  // namespace vantrel::ui::update
