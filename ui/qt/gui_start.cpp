#include "ui/qt/gui_start.h"

#include "ui/qt/app_icon.h"
#include "ui/qt/application.h"
#include "ui/qt/loop_host.h"
#include "ui/qt/view_host.h"

namespace vantrel::ui::qt {

GuiStart::GuiStart(const std::string& application_id) : application_id_(application_id) {
    // The window class (X11) and app id (Wayland) both carry the application id.
    static std::string name;
    name = application_id;
    static int argc = 1;
    static char* argv[] = {name.data(), nullptr};
    QApplication::setApplicationName(QString::fromStdString(application_id));
    QApplication::setDesktopFileName(QString::fromStdString(application_id));
    app_ = std::make_unique<Application>(argc, argv);
    // No window ends the GUI by itself: only the clean exit does.
    QApplication::setQuitOnLastWindowClosed(false);
    use_kit_fonts();
    if (const QIcon& icon = app_window_icon(); !icon.isNull()) QApplication::setWindowIcon(icon);
}

GuiStart::~GuiStart() = default;

int GuiStart::run(std::unique_ptr<shell::IcedShell> shell, effects::LoopState state,
                  effects::StandaloneTaskPlan first) {
    LoopHostOptions options;
    options.application_id = application_id_;
    LoopHost host(std::move(shell), std::move(state), std::move(options));
    host.start(std::move(first));
    return app_->exec();
}

}  // namespace vantrel::ui::qt
