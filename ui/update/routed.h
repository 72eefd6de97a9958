#pragma once
// What a message's handler leaves to the update: the plan it made itself and,
// in order, what the control-window cycle must run. Handlers never run the
// cycle themselves; the update runs it, once per entry, and then the step the
// entry names. A message that stands for another (a picked template is an
// open of it) hands over the message it stands for.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/app/app_action.h"
#include "ui/effects/task_plan.h"
#include "ui/output/output_rediscovery.h"
#include "ui/shell/template_media.h"
#include "ui/update/carried.h"
#include "ui/values/message.h"

namespace vantrel::ui::update {

// What follows one run of the cycle.
struct AfterCycle {
    enum class Kind : uint8_t {
        PlanFollowUp,  // the delegate's plan of the action the message resolved to
        DropFollowUp,
        OpenPicker,         // then open this native picker
        ExactOutputOpen,    // the follow-up's plan, its output open made exact to this display
        LaunchTemplateOpen  // the launch automation waits for the template the cycle began to open
    };
    Kind kind = Kind::PlanFollowUp;
    shell::NativePickerRequest::Kind picker{};
    std::optional<values::ClipCellTarget> cell;
    std::string display;
    output::OutputMonitorSelector selector{};
    std::filesystem::path template_path;
};

struct CycleStep {
    // A message through the cycle, or a batch of actions through its batch form.
    std::variant<values::IcedMessage, std::vector<core::app::AppAction>> input;
    AfterCycle after;
    // What the message brings in with it, run inside its cycle (a tick's intake).
    std::vector<CarriedInput> carried;
};

struct Routed {
    effects::StandaloneTaskPlan plan = effects::plan::None{};
    // At most two runs: no handler needs more.
    std::optional<CycleStep> first, second;

    static Routed done(effects::StandaloneTaskPlan p) {
        Routed r;
        r.plan = std::move(p);
        return r;
    }
    static Routed cycle(values::IcedMessage message, AfterCycle after = {}) {
        Routed r;
        r.first = CycleStep{std::move(message), std::move(after)};
        return r;
    }
    // Appends a run after those already asked for.
    Routed& then(CycleStep step) {
        (first ? second : first) = std::move(step);
        return *this;
    }
};

}  // namespace vantrel::ui::update
