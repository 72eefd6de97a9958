#pragma once
// An operator at the control window of a running show: clicks, drags and keys
// on it, with a pause after each for the program to take the input in, and
// the two windows read, at once or once they show what a check looks for.

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "base/testing/test_time.h"
#include "show_harness.h"

namespace vantrel::e2e {

class ControlOperator {
  public:
    ControlOperator(ShowRun& run, std::string control, std::string output)
        : run_(run), control_(std::move(control)), output_(std::move(output)) {}

    Image control() { return run_.grab(control_); }
    Image output() { return run_.grab(output_); }
    // The window once it shows what `shows` looks for (or the last grab).
    Image control_when(const std::function<bool(const Image&)>& shows,
                       std::chrono::seconds wait = std::chrono::seconds(20)) {
        return run_.wait_for(control_, shows, wait);
    }
    Image output_when(const std::function<bool(const Image&)>& shows,
                      std::chrono::seconds wait = std::chrono::seconds(20)) {
        return run_.wait_for(output_, shows, wait);
    }
    void click(int x, int y) {
        run_.click(control_, x, y);
        settle();
    }
    // A click whose effect the check watches from the moment it lands (a
    // play it samples as it runs): no pause after it, which on a slow machine
    // would outlast what the check wants to see.
    void press(int x, int y) { run_.click(control_, x, y); }
    // Pressed at one point, moved in `steps` steps with `step_pause` after
    // each, and released at another. A widget that reads the pointer's speed
    // (a timeline edit) wants the paced form.
    void drag(int fx, int fy, int tx, int ty, int steps = 8,
              std::chrono::milliseconds step_pause = std::chrono::milliseconds(0)) {
        auto at = [&](int x, int y) {
            return "mousemove --sync --window " + control_ + " " + std::to_string(x) + " " +
                   std::to_string(y);
        };
        run_.on_display("xdotool windowactivate --sync " + control_ + " " + at(fx, fy) +
                        " mousedown 1 2>/dev/null");
        for (int i = 1; i <= steps; ++i) {
            run_.on_display("xdotool " +
                            at(fx + (tx - fx) * i / steps, fy + (ty - fy) * i / steps) +
                            " 2>/dev/null");
            std::this_thread::sleep_for(step_pause);
        }
        if (step_pause.count() > 0) std::this_thread::sleep_for(4 * step_pause);
        run_.on_display("xdotool mouseup 1 2>/dev/null");
        settle();
    }
    void key(const std::string& keys) {
        run_.key(control_, keys);
        settle();
    }
    void type(const std::string& text) { run_.type(text); }

  private:
    // Time for the program to take the input in and show it before the next
    // one, longer on a slower machine.
    static void settle() {
        std::this_thread::sleep_for(vantrel::testing::scaled(std::chrono::milliseconds(400)));
    }

    ShowRun& run_;
    std::string control_, output_;
};

}  // namespace vantrel::e2e
