#pragma once
// The media browser's preparations: one job at a time, the rest waiting in
// order. Each job runs on a coordinator thread ("media-prep-join"), which first
// joins the coordinator before it and then runs the job on its worker
// ("media-prep"); progress and the outcome come back through a mailbox that
// wakes the loop, and the update cycle moves them into the job table.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/end_signal.h"
#include "base/media_prep_format.h"
#include "base/named_thread.h"
#include "base/time.h"
#include "media/prep/library_prep.h"
#include "media/prep/prep_types.h"

namespace vantrel::ui::values {
struct UiState;
}

namespace vantrel::ui::runtime {

using media::prep::LibraryPrepOutcome;

inline constexpr std::string_view MEDIA_PREP_LOG_TARGET = "vantrel_ui::app::media_prep";

// Shared by the UI and one job's threads: the outcome, and the latest progress
// that the UI has not taken yet (absent when the duration is unknown).
class MediaPrepMailbox {
  public:
    explicit MediaPrepMailbox(std::function<void()> wake) : wake_(std::move(wake)) {}
    // Wakes the UI only for the first value since its last take.
    void progress(std::optional<float> fraction);
    void finish(LibraryPrepOutcome outcome);
    // An outcome before progress; monostate when nothing is new.
    using Update = std::variant<std::monostate, std::optional<float>, LibraryPrepOutcome>;
    Update take();

  private:
    std::function<void()> wake_;
    std::mutex mutex_;
    std::optional<LibraryPrepOutcome> outcome_;
    std::optional<std::optional<float>> progress_;
};

// Which reports a job posts: the first, then a changed whole percentage at most
// every 100 ms.
class MediaPrepProgressThrottle {
  public:
    bool admit(std::optional<uint32_t> percentage, base::Instant now);

  private:
    std::optional<base::Instant> last_;
    std::optional<std::optional<uint32_t>> posted_;
};

std::optional<uint32_t> media_prep_progress_percentage(std::optional<float> fraction);

// The job a worker runs: the source, the Prepare format it was queued with,
// the cancel flag and the progress sink.
using MediaPrepJobRunner = std::function<LibraryPrepOutcome(
    const std::filesystem::path&, base::MediaPrepFormat, const media::prep::CancelToken&,
    media::prep::ProgressCallback)>;

// A coordinator that has ended or is ending, and the signal of its end.
class MediaPrepCoordinatorJoin {
  public:
    using Ended = base::EndSignal;
    MediaPrepCoordinatorJoin(base::NamedThread<void> thread, std::shared_ptr<Ended> ended)
        : thread_(std::move(thread)), ended_(std::move(ended)) {}
    // Takes the handle under the lock and joins it outside.
    void join();
    // As `join`, but lets a thread that outlives `bound` run on; false then.
    bool join_within(base::Duration bound);

  private:
    std::optional<base::NamedThread<void>> take();
    std::mutex mutex_;
    std::optional<base::NamedThread<void>> thread_;
    std::shared_ptr<Ended> ended_;
};

class MediaPrepRuntime {
  public:
    using CoordinatorSpawn = std::function<base::Result<base::NamedThread<void>>(
        std::string name, std::function<void()> work)>;

    MediaPrepRuntime();
    ~MediaPrepRuntime();
    MediaPrepRuntime(const MediaPrepRuntime&) = delete;
    MediaPrepRuntime& operator=(const MediaPrepRuntime&) = delete;

    void set_job_runner(MediaPrepJobRunner runner) { runner_ = std::move(runner); }
    void set_wake(std::function<void()> wake) { wake_ = std::move(wake); }
    // How coordinator threads are started; a seam for the start-failure path.
    void set_coordinator_spawn(CoordinatorSpawn spawn) { spawn_ = std::move(spawn); }
    // How long the exit waits for a running job to stop.
    void set_shutdown_bound(base::Duration bound) { shutdown_bound_ = bound; }

    // Queues the paths that no job holds yet, in order, and starts the next job.
    void request_batch(values::UiState& ui, const std::vector<std::filesystem::path>& paths,
                       base::Instant now);
    // True when it took a queued job (started, or failed to start).
    bool start_next(values::UiState& ui, base::Instant now);
    void cancel(values::UiState& ui, const std::filesystem::path& path);
    void cancel_all(values::UiState& ui);
    // True when the change must be saved to the settings.
    bool set_format(values::UiState& ui, base::MediaPrepFormat format);
    // The format saved in the settings; from here on changes are saved.
    void restore_saved_format(values::UiState& ui, base::MediaPrepFormat saved);
    // Moves progress and outcomes into the job table; true when it changed.
    bool poll_updates(values::UiState& ui, base::Instant now);
    // When a stalled queue may start again.
    std::optional<base::Instant> next_due() const;

    std::vector<std::filesystem::path> queued() const;
    std::optional<std::filesystem::path> active_source() const;
    std::optional<base::MediaPrepFormat> queued_format(const std::filesystem::path& path) const;

  private:
    struct ActiveJob {
        std::filesystem::path source;
        base::Instant started_at;
        media::prep::CancelToken cancel;
        base::NamedThread<void> coordinator;
        std::shared_ptr<MediaPrepCoordinatorJoin::Ended> ended;
        std::shared_ptr<MediaPrepMailbox> mailbox;
    };
    void shutdown();

    std::deque<std::pair<std::filesystem::path, base::MediaPrepFormat>> queue_;
    std::optional<ActiveJob> active_;
    std::optional<base::Instant> retry_at_;
    // The browser notice the last admitted batch put up; it goes once the
    // jobs it announced are done, unless something else was reported since.
    std::optional<std::string> queued_notice_;
    std::function<void()> wake_;
    std::shared_ptr<MediaPrepCoordinatorJoin> join_;
    bool format_restored_ = false;
    MediaPrepJobRunner runner_;
    CoordinatorSpawn spawn_;
    base::Duration shutdown_bound_ = base::Duration::from_secs(10);
};

}  // namespace vantrel::ui::runtime
