#pragma once
// The application object: Qt's own, plus the time the control window spends
// handling each input event, which the Performance Monitor shows as its
// interact phase.

#include <QApplication>

class QWidget;

namespace vantrel::ui::qt {

class Application final : public QApplication {
  public:
    Application(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;

  private:
    int input_depth_ = 0;
};

// The window whose input handling is timed; none clears it.
void set_interact_window(QWidget* window);

}  // namespace vantrel::ui::qt
