#pragma once
// The toolkit's side of the GUI start: the application object with its names,
// fonts and icon, made before the control-window state is built, then its
// event loop over the loop host until the clean exit ends it. What the state is
// built from is the program's wiring (ui/wiring).

#include <memory>
#include <string>

#include "ui/effects/loop_state.h"
#include "ui/effects/task_plan.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::qt {

class Application;

class GuiStart {
  public:
    explicit GuiStart(const std::string& application_id);
    ~GuiStart();
    GuiStart(const GuiStart&) = delete;
    GuiStart& operator=(const GuiStart&) = delete;

    // The toolkit's exit status.
    int run(std::unique_ptr<shell::IcedShell> shell, effects::LoopState state,
            effects::StandaloneTaskPlan first);

  private:
    std::string application_id_;
    std::unique_ptr<Application> app_;
};

}  // namespace vantrel::ui::qt
