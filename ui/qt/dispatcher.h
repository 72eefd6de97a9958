#pragma once
// The one way messages leave the widgets: every realised control publishes
// here, and the control window's update function is the sink.

#include <functional>
#include <utility>
#include <vector>

#include "ui/element/message.h"

namespace vantrel::ui::qt {

class Dispatcher {
  public:
    using Sink = std::function<void(const element::Message&)>;
    // Sees every message before the sink (custom widgets that watch their content).
    using Observer = std::function<void(const element::Message&)>;

    void set_sink(Sink sink) { sink_ = std::move(sink); }
    void publish(const element::Message& m) {
        if (m.empty()) return;
        if (capture_) {
            capture_->push_back(m);
            return;
        }
        for (auto& o : observers_)
            if (o.second) o.second(m);
        if (sink_) sink_(m);
    }
    int add_observer(Observer o) {
        observers_.emplace_back(++next_, std::move(o));
        return next_;
    }
    void remove_observer(int token) {
        std::erase_if(observers_, [token](const auto& p) { return p.first == token; });
    }

    // While set, messages are kept there instead of going out: a surface that
    // rewrites what its content sends publishes them afterwards. Returns the
    // one it replaces.
    std::vector<element::Message>* capture(std::vector<element::Message>* into) {
        return std::exchange(capture_, into);
    }

  private:
    std::vector<element::Message>* capture_ = nullptr;
    Sink sink_;
    std::vector<std::pair<int, Observer>> observers_;
    int next_ = 0;
};

}  // namespace vantrel::ui::qt
