/*
 * Queues template saves and carries them out one at a time. request adds a write or merges it into
 * one queued for the same path, start_next hands out a job, write_template does the blocking disk
 * work, and complete takes the outcome back under the job's id. Save-as requests and
 * template_opened draw on one revision counter, and the highest revision decides which file the
 * show points at. The queue takes no lock of its own, so calls to it must not overlap.
 */
#include "ui/runtime/template_save.h"

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <limits>

#include "base/app_paths.h"
#include "base/path_compare.h"
#include "base/stale_temporaries.h"
#include "core/app/missing_media.h"

namespace vantrel::ui::runtime {

namespace fs = std::filesystem;

std::optional<std::string> error_causes(const base::Error& error) {
    const auto& chain = error.chain();
    if (chain.size() < 2) return std::nullopt;
    // The outermost message, chain[0], is left out: {"save", "rename", "disk full"} gives "rename:
    // disk full".
    std::string out = chain[1];
    for (size_t i = 2; i < chain.size(); ++i) out += ": " + chain[i];
    return out;
}

namespace {
// A save cut short by a kill leaves its temporary (a whole show) beside the
// operator's templates; the next save into the folder takes those of writers
// that no longer run.
void remove_stale_save_temporaries(const fs::path& saved) {
    // A bare file name has an empty parent, which stands for the current directory.
    fs::path folder = saved.parent_path();
    if (folder.empty()) folder = ".";
    (void)base::remove_stale_temporaries(folder, [](std::string_view target) {
        // On a shorter name the subtraction below would wrap and substr would throw.
        if (target.size() < 5) return false;
        std::string ext(target.substr(target.size() - 5));
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return ext == ".json";
    });
}
}  // namespace

TemplateSaveOutcome write_template(const TemplateWrite& write) {
    if (!write.no_replace) {
        auto saved = write.preset.save(write.path);
        if (!saved) return {saved.error().message(), false, error_causes(saved.error())};
        remove_stale_save_temporaries(write.path);
        return {};
    }
    auto bytes = core::preset::serialize_current_preset_file(write.preset.wire());
    if (!bytes) return {bytes.error().message(), false, error_causes(bytes.error())};
    auto written = base::atomic_write_new_file(write.path, *bytes);
    if (!written) {
        // Reported apart from other failures, so the caller can tell a taken name from a failed
        // write.
        const bool exists = written.error().code == EEXIST;
        return {fmt::format("failed to atomically write preset to {}",
                            core::app::path_display(write.path)),
                exists, written.error().to_string()};
    }
    remove_stale_save_temporaries(write.path);
    return {};
}

uint64_t TemplateSaveRuntime::next_revision() {
    // Stays at the maximum; wrapping to 0 would make new targets look older than
    // current_path_revision_.
    if (revision_counter_ != std::numeric_limits<uint64_t>::max()) ++revision_counter_;
    return revision_counter_;
}

bool TemplateSaveRuntime::request(core::preset::Preset preset, const fs::path& path, bool save_as,
                                  bool no_replace) {
    if (exiting_) return false;
    const std::optional<uint64_t> target = save_as ? std::optional(next_revision()) : std::nullopt;
    for (auto& q : queue_) {
        if (!base::paths_equal(q.path, path)) continue;
        q.preset = std::move(preset);
        // A plain save merged into a queued save-as keeps that save-as's revision.
        if (save_as) q.target_revision = target;
        // The merged write may replace a file as soon as one of its requests may.
        q.no_replace = q.no_replace && no_replace;
        return true;
    }
    queue_.push_back({target, std::move(preset), path, no_replace});
    return true;
}

fs::path TemplateSaveRuntime::save_target(const std::string& current_path_text) const {
    std::optional<uint64_t> best;
    const fs::path* best_path = nullptr;
    auto consider = [&](const std::optional<uint64_t>& rev, const fs::path& p) {
        // With current revision 3, targets 2, 5 and 4 pick the path of 5. Plain saves have no
        // revision and are passed over.
        if (rev && *rev > current_path_revision_ && (!best || *rev > *best)) {
            best = rev;
            best_path = &p;
        }
    };
    for (const auto& q : queue_) consider(q.target_revision, q.path);
    if (in_flight_) consider(in_flight_->target_revision, in_flight_->path);
    return best_path ? *best_path : fs::path(current_path_text);
}

std::optional<TemplateWrite> TemplateSaveRuntime::start_next() {
    if (in_flight_ || queue_.empty()) return std::nullopt;
    Queued q = std::move(queue_.front());
    queue_.pop_front();
    const uint64_t id = ++next_id_;
    // Copies the path before the return below moves it into the job.
    in_flight_ = InFlight{q.target_revision, q.path, id};
    return TemplateWrite{id, std::move(q.preset), std::move(q.path), q.no_replace};
}

std::optional<TemplateSaveCompletion> TemplateSaveRuntime::complete(
    uint64_t id, const TemplateSaveOutcome& outcome) {
    if (!in_flight_ || in_flight_->id != id) return std::nullopt;
    InFlight done = std::move(*in_flight_);
    in_flight_.reset();
    // A save-as that failed or was overtaken by a later open leaves the current revision alone.
    const bool adopted =
        done.target_revision && !outcome.error && *done.target_revision > current_path_revision_;
    if (adopted) current_path_revision_ = *done.target_revision;
    return TemplateSaveCompletion{std::move(done.path), adopted};
}

std::string template_save_pending_status(const fs::path& path) {
    return fmt::format("Saving preset to {}\u2026", core::app::path_display(path));
}

}  // namespace vantrel::ui::runtime
