/*
 * Tracks media preparation by source path: request queues it, start moves it to running, and
 * cancel takes it out of either list. These methods keep a path in at most one list, while jobs_
 * holds recorded outcomes.
 */
#include "ui/shell/route_services.h"

#include <algorithm>

namespace vantrel::ui::shell {

namespace {
// Removes the first match only, which is enough because request refuses duplicates.
bool erase_path(std::vector<std::filesystem::path>& list, const std::filesystem::path& path) {
    const auto it = std::find_if(list.begin(), list.end(),
                                 [&](const auto& p) { return base::paths_equal(p, path); });
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}
bool holds_path(const std::vector<std::filesystem::path>& list, const std::filesystem::path& path) {
    return std::any_of(list.begin(), list.end(),
                       [&](const auto& p) { return base::paths_equal(p, path); });
}
}  // namespace

void MediaPrepRuntime::request(const std::filesystem::path& source) {
    if (holds_path(queued_, source) || holds_path(running_, source)) return;
    // Drops the outcome of an earlier run, so a source cancelled before no longer reads as
    // Cancelled once requeued.
    jobs_.erase(source);
    queued_.push_back(source);
}

void MediaPrepRuntime::request_batch(const std::vector<std::filesystem::path>& sources) {
    for (const auto& s : sources) request(s);
}

// A queued source leaves no record; a running one is recorded as Cancelled.
void MediaPrepRuntime::cancel(const std::filesystem::path& source) {
    if (erase_path(queued_, source)) {
        jobs_.erase(source);
        return;
    }
    if (erase_path(running_, source)) jobs_.insert_or_assign(source, JobState::Cancelled);
}

void MediaPrepRuntime::cancel_all() {
    for (const auto& s : queued_) jobs_.erase(s);
    queued_.clear();
    for (const auto& s : running_) jobs_.insert_or_assign(s, JobState::Cancelled);
    running_.clear();
}

bool MediaPrepRuntime::start(const std::filesystem::path& source) {
    // False also when the source was cancelled while waiting.
    if (!erase_path(queued_, source)) return false;
    running_.push_back(source);
    return true;
}

std::optional<MediaPrepRuntime::JobState> MediaPrepRuntime::job(
    const std::filesystem::path& source) const {
    const auto it = jobs_.find(source);
    if (it == jobs_.end()) return std::nullopt;
    return it->second;
}

}  // namespace vantrel::ui::shell
