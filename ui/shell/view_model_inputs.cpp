#include "ui/shell/view_model_inputs.h"

#include <algorithm>

#include "base/path_compare.h"

namespace vantrel::ui::shell {

namespace {
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return a.native() == b.native() || base::paths_equal(a, b);
}
}  // namespace

void MediaPrepJobs::insert(const std::filesystem::path& source, MediaPrepJobState state) {
    for (auto& [path, job] : jobs_) {
        if (same_path(path, source)) {
            job = std::move(state);
            return;
        }
    }
    jobs_.emplace_back(source, std::move(state));
}

void MediaPrepJobs::remove(const std::filesystem::path& source) {
    std::erase_if(jobs_, [&](const auto& entry) { return same_path(entry.first, source); });
}

const MediaPrepJobState* MediaPrepJobs::get(const std::filesystem::path& source) const {
    for (const auto& [path, job] : jobs_)
        if (same_path(path, source)) return &job;
    return nullptr;
}

}  // namespace vantrel::ui::shell
