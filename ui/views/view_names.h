#pragma once
// One short name for the show model's types and its actions in view code.

#include "core/app/app_action.h"

namespace vantrel::ui::views::act {
using namespace ::vantrel::core::app;
using namespace ::vantrel::core::app::action;
}  // namespace vantrel::ui::views::act
