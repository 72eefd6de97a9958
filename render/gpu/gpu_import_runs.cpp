/*
 * Decides after each GPU import attempt whether the earlier picture may stay and what the source
 * is told. settle_import_attempt sorts the result: success clears the source's failure run, a
 * pending fence asks for a retry, and an error goes on to retain_through_import_failure. That
 * checks the process-wide loss flag first and only then counts the failure in ImportFailureRuns.
 * The flag is atomic and is not reset here, while the runs have no lock, so calls on one
 * ImportFailureRuns must not overlap.
 */
#include "render/gpu/gpu_import_runs.h"

#include <algorithm>
#include <atomic>

#include "base/log.h"
#include "base/perf/perf.h"

namespace vantrel::render::gpu {

namespace {
constexpr std::string_view kImportTarget = "vantrel_render::iced_dmabuf_import";
constexpr std::string_view kRoadTarget = "vantrel_render::iced_control_preview_shader::gpu_import";

std::atomic<bool>& device_lost_flag() {
    static std::atomic<bool> lost{false};
    return lost;
}
}  // namespace

ImportFailureRuns::Outcome ImportFailureRuns::note_failure(const GpuSharedTextureKey& key,
                                                           base::Instant now) {
    // All variants of a source share one run. clear() reduces the key the same way, so a success
    // on one variant ends the run for all.
    const auto k = key.without_variant();
    if (auto it = runs_.find(k); it != runs_.end()) {
        if (it->second.terminal) return Outcome::AlreadyTerminal;
        // Measured from the first failure, not the latest, so steady retries cannot stretch the
        // grace. The limit is inclusive: 999 ms is Retained, 1000 ms is Terminal.
        if (now.saturating_duration_since(it->second.first_failure) >= IMPORT_FAILURE_GRACE) {
            it->second.terminal = true;
            return Outcome::Terminal;
        }
        return Outcome::Retained;
    }
    // Only a new source gets this far, so known ones never cause an eviction. An evicted source
    // that fails again starts a fresh grace.
    if (runs_.size() >= MAX_IMPORT_FAILURE_RUNS) {
        auto oldest =
            std::min_element(runs_.begin(), runs_.end(), [](const auto& a, const auto& b) {
                return a.second.first_failure < b.second.first_failure;
            });
        runs_.erase(oldest);
    }
    runs_.emplace(k, Run{now, false});
    return Outcome::First;
}

void mark_retained_device_lost(std::string_view message) {
    // exchange lets exactly one caller through, even when several threads see the loss together.
    if (device_lost_flag().exchange(true)) return;
    VLOG_ERROR(kImportTarget,
               "Retained GPU device lost; its DMA-BUF imports stop without a decoder fallback: {}",
               message);
    base::perf::record_event("gpu.retained_device.lost");
}

bool retained_device_lost() {
    return device_lost_flag().load();
}

bool retained_device_loss_explains(const base::Error& error) {
    // The loss is recognised by its text anywhere in the cause chain, so code that wraps errors
    // must keep that name in the message.
    for (const auto& cause : error.chain()) {
        if (cause.find("VK_ERROR_DEVICE_LOST") != std::string::npos) {
            mark_retained_device_lost(error.alternate());
            break;
        }
    }
    return retained_device_lost();
}

bool retain_through_import_failure(ImportFailureRuns& runs, const ImportSource& source,
                                   const GpuSharedTextureKey& key, const base::Error& error,
                                   base::Instant now, const std::function<void()>& on_terminal) {
    // Comes before note_failure so that a lost device neither starts a run nor turns one terminal.
    if (retained_device_loss_explains(error)) return true;
    const std::string message = error.alternate();
    const auto outcome = runs.note_failure(key, now);
    base::perf::record_event("iced_shader.texture_import.dmabuf.failed_retained");
    using O = ImportFailureRuns::Outcome;
    const std::string grace = base::debug_duration(IMPORT_FAILURE_GRACE);
    switch (outcome) {
        case O::First:
            VLOG_WARN(kRoadTarget,
                      "GPU-resident program texture import failed; retaining compatible prior "
                      "content for {}: {}",
                      grace, message);
            [[fallthrough]];
        case O::Retained:
            source.feedback.mark_retrying(source.wake);
            return true;
        case O::Terminal:
            VLOG_ERROR(kRoadTarget,
                       "GPU-resident program texture import remained failed past {}: {}", grace,
                       message);
            base::perf::record_event("iced_shader.texture_import.dmabuf.failed_terminal");
            // Sent once per run: later failures come back as AlreadyTerminal and stay silent until
            // a success clears the run.
            source.feedback.mark_persistent_failure(message);
            // Calling an empty std::function would throw, hence the test.
            if (on_terminal) on_terminal();
            return false;
        case O::AlreadyTerminal:
            return false;
    }
    return false;
}

std::optional<program::ProgramTexturePrepareOutcome> settle_import_attempt(
    const ImportAttempt& attempt, ImportFailureRuns& runs, const ImportSource& source,
    const GpuSharedTextureKey& key, base::Instant now, bool prior_compatible,
    const std::function<void()>& on_terminal) {
    using P = program::ProgramTexturePrepareOutcome;
    if (std::holds_alternative<Imported>(attempt)) {
        runs.clear(key);
        source.feedback.note_imported();
        base::perf::record_event("iced_shader.texture_import.dmabuf");
        return std::nullopt;
    }
    bool keep = true;
    // A pending fence leaves the runs alone: it starts none, and a grace already under way keeps
    // counting.
    if (std::holds_alternative<FencePending>(attempt)) {
        source.feedback.mark_retrying(source.wake);
        base::perf::record_event("iced_shader.texture_import.dmabuf.acquire_fence_pending");
    } else {
        keep = retain_through_import_failure(runs, source, key, std::get<base::Error>(attempt), now,
                                             on_terminal);
    }
    return keep && prior_compatible ? P::RetainedPrior : P::Unavailable;
}

}  // namespace vantrel::render::gpu
