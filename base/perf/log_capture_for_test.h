#pragma once
// A log sink for tests: keeps every admitted line with its level and target.

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/testing/test_time.h"

namespace vantrel::base::perf::testing {

class LogCapture final : public log::Sink {
  public:
    struct Line {
        log::Level level;
        std::string target;
        std::string message;
    };

    explicit LogCapture(log::Level max = log::Level::Info) : max_(max) {}

    bool enabled(log::Level level, std::string_view) const override { return level <= max_; }
    void write(log::Level level, std::string_view target, std::string_view message) override {
        std::lock_guard lock(mutex_);
        lines_.push_back({level, std::string(target), std::string(message)});
        cv_.notify_all();
    }

    std::vector<Line> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Messages of one target, in order.
    std::vector<std::string> messages(std::string_view target) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& l : lines_)
            if (l.target == target) out.push_back(l.message);
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    // Waits for a line from another thread (bounded, never a timing assertion).
    template <class Pred>
    bool wait_for(Pred pred) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, vantrel::testing::scaled(std::chrono::seconds(30)),
                            [&] { return pred(lines_); });
    }
    void set_max(log::Level max) { max_ = max; }

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Line> lines_;
    log::Level max_;
};

// Installs a capture for the life of a test and puts the default logger back.
struct ScopedLogCapture {
    LogCapture& capture;
    explicit ScopedLogCapture(LogCapture& c) : capture(c) { log::install(&capture); }
    ~ScopedLogCapture() { log::install(nullptr); }
};

}  // namespace vantrel::base::perf::testing
