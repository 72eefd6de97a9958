#pragma once
// What the camera tests look at of capture processes: the helpers this test
// program runs now, and the lines the capture code logs.

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

namespace vantrel::media::live::camera::testing {

// The capture processes this program runs now.
inline std::set<pid_t> capture_children() {
    std::set<pid_t> out;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(task.path() / "children");
        pid_t pid;
        while (in >> pid) {
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::string name;
            std::getline(comm, name);
            if (name.starts_with("vantrel-camera")) out.insert(pid);
        }
    }
    return out;
}

// The log lines at info and above, kept while the test runs.
class LoggedLines final : public base::log::Sink {
  public:
    LoggedLines() { base::log::install(this); }
    ~LoggedLines() override { base::log::install(nullptr); }
    LoggedLines(const LoggedLines&) = delete;
    LoggedLines& operator=(const LoggedLines&) = delete;
    bool enabled(base::log::Level level, std::string_view) const override {
        return base::log::passes(level, base::log::LevelFilter::Info);
    }
    void write(base::log::Level, std::string_view, std::string_view m) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(m);
    }
    // The first line holding `part`, or empty.
    std::string find(std::string_view part) {
        std::lock_guard lock(mutex_);
        for (const auto& l : lines_)
            if (l.find(part) != std::string::npos) return l;
        return {};
    }
    bool has(std::string_view part) { return !find(part).empty(); }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace vantrel::media::live::camera::testing
