/*
 * Asks the live-input kinds for their sources in one pass and turns stops, errors and exceptions
 * into text for the control window. The task calls the worker, which queues the pass for a single
 * kept thread and blocks until it is answered; on that thread the snapshot walks the kind table
 * and asks the rows that are on. The time budget is made in the caller and travels with the pass,
 * where it is checked around each budgeted kind and once more at the end. The camera option's
 * normalization stands apart from this path and yields one checked key or an error.
 */
#include "ui/wiring/live_source_discovery.h"

#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/named_thread.h"
#include "core/app/live_input.h"
#include "ui/wiring/live_kinds.h"

namespace vantrel::ui::wiring {
namespace {

using core::app::LiveInputBackendKind;
using core::app::LiveInputSource;
using media::live::camera::discovery_stop_text;
using values::LiveSourceBackendDiscovery;
namespace camera = media::live::camera;

// Checks the budget on both sides of the question. The first check keeps a kind from being asked
// when no time is left, and the second replaces a late answer, sources and error alike, with the
// stop's text.
LiveSourceBackendDiscovery budgeted(
    const DiscoveryBudget& budget, LiveInputBackendKind kind,
    const std::function<base::Result<std::vector<LiveInputSource>>()>& ask) {
    LiveSourceBackendDiscovery out{std::string(core::app::label(kind)), std::string()};
    if (auto stop = budget.check()) {
        out.sources = std::string(discovery_stop_text(*stop));
        return out;
    }
    auto found = ask();
    if (auto stop = budget.check()) {
        out.sources = std::string(discovery_stop_text(*stop));
    } else if (!found) {
        out.sources = found.error().alternate();
    } else {
        out.sources = std::move(*found);
    }
    return out;
}

}  // namespace

base::Result<std::string> normalized_camera_target_option(std::string_view value,
                                                          bool camera_dmabuf,
                                                          const camera::V4l2Roots& roots) {
    std::string target(value);
    if (value.find("://") != std::string_view::npos) {
        auto uri = LiveInputSource::parse_uri(value);
        if (!uri) return base::fail(uri.error().message());
        if (uri->backend_kind() != LiveInputBackendKind::Camera) {
            return base::fail(
                fmt::format("expected camera:// URI or raw camera target, got {}:// URI",
                            core::app::scheme(uri->backend_kind())));
        }
        target = uri->text();
    }
    // This first parse only tells whether stable links must be looked up; the target is accepted
    // or refused by the checked parse below. The V4L2 branch dereferences the resolver, so both
    // parses must agree on that kind.
    const auto parsed = camera::CameraCaptureTarget::parse(target);
    std::optional<camera::V4l2StableTargetResolver> resolver;
    if (parsed.kind == camera::CameraCaptureTarget::Kind::V4l2)
        resolver = camera::V4l2StableTargetResolver::from_roots(roots);
    auto checked = camera::parse_non_empty_camera_target(target, roots);
    if (!checked) return std::unexpected(checked.error());
    std::string key;
    switch (checked->kind) {
        case camera::CameraCaptureTarget::Kind::PipeWireDmabuf:
            key = "pipewire-dmabuf:" + checked->text;
            break;
        case camera::CameraCaptureTarget::Kind::V4l2:
            key = camera::v4l2_target_for_device_path(checked->text, &*resolver);
            break;
        case camera::CameraCaptureTarget::Kind::PipeWire:
            key = camera::pipewire_identity_target(checked->text);
            break;
    }
    // Tested on the finished key, after the checks, so a malformed target reports its own error
    // before the missing switch is mentioned.
    if (key.starts_with("pipewire-dmabuf:") && !camera_dmabuf)
        return base::fail("camera PipeWire DMA-BUF targets require --camera-dmabuf");
    return key;
}

namespace {

using PassResult = std::expected<LiveSourceDiscoveryOutcome, std::string>;

// The thread "vantrel-live-discovery", started at the first pass and kept for
// the process: a pass every 2 s starts no thread of its own. One pass at a
// time; the caller waits for its answer, as it would join a thread of its own.
// Never destroyed, so a pass still running at the exit holds nothing the exit
// tears down.
class KeptDiscoveryThread {
  public:
    static KeptDiscoveryThread& instance() {
        static auto* kept = new KeptDiscoveryThread;
        return *kept;
    }

    // The pass's answer, or why it gave none.
    PassResult run(std::function<PassResult()> pass) {
        // Shared by the caller and the thread, because the thread still has to unlock the job's
        // mutex when the caller may already have taken the answer and returned.
        auto job = std::make_shared<Job>();
        job->pass = std::move(pass);
        {
            // Held over the start as well as the push, so two first callers cannot start two
            // threads. If the start fails, nothing is queued and started_ stays false, which lets
            // the next pass try again.
            std::lock_guard lock(mutex_);
            if (!started_) {
                try {
                    std::thread([this] { serve(); }).detach();
                } catch (const std::system_error& e) {
                    return std::unexpected(
                        fmt::format("could not spawn live-source discovery worker: {}",
                                    base::Error::from_errno(e.code().value()).message()));
                }
                started_ = true;
            }
            jobs_.push_back(job);
        }
        wake_.notify_all();
        std::unique_lock lock(job->mutex);
        // The wait has no limit of its own. A pass must not call run() itself, as it would wait
        // for the very thread it occupies.
        job->done_cv.wait(lock, [&] { return job->done; });
        // An empty optional means the pass threw. A pass that ran over its budget does give a
        // result, one that holds an error.
        if (!job->result)
            return std::unexpected("live-source discovery worker dropped its result channel");
        return std::move(*job->result);
    }

  private:
    struct Job {
        std::function<PassResult()> pass;
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
        std::optional<PassResult> result;
    };

    void serve() {
        base::set_current_thread_name("vantrel-live-discovery");
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock lock(mutex_);
                // The predicate is tested before sleeping, so a job queued before the thread first
                // gets here is not missed.
                wake_.wait(lock, [&] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            std::optional<PassResult> result;
            // The pass runs with no lock held, so other callers can queue meanwhile. An exception
            // that left the thread function would end the whole process.
            try {
                result = job->pass();
            } catch (...) {
                // No answer: the caller reports the dropped channel.
            }
            // Frees what the pass captured while the caller is still blocked, so captures that
            // refer to the caller's locals are gone before those locals are.
            job->pass = nullptr;
            // Declared after `job`, so it unlocks before this thread gives up its reference to the
            // mutex's owner.
            std::lock_guard lock(job->mutex);
            job->result = std::move(result);
            job->done = true;
            job->done_cv.notify_all();
        }
    }

    // Guards the queue and started_; each job's result has the job's own mutex.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Job>> jobs_;
    bool started_ = false;
};

}  // namespace

std::expected<LiveSourceDiscoveryOutcome, std::string> run_live_source_discovery_worker(
    base::Duration timeout, LiveSourceDiscoveryPass pass) {
    DiscoveryBudget budget(timeout);
    return KeptDiscoveryThread::instance().run([budget, pass = std::move(pass)]() -> PassResult {
        auto outcome = pass(budget);
        // A complete outcome is dropped too when it comes late. With a timeout of zero the pass
        // still runs, and its answer is then discarded.
        if (auto stop = budget.check())
            return std::unexpected(std::string(discovery_stop_text(*stop)));
        return outcome;
    });
}

LiveSourceDiscoveryOutcome live_source_discovery_snapshot(const DiscoveryBudget& budget,
                                                          const LiveSourceDiscoveryConfig& c) {
    LiveSourceDiscoveryOutcome out;
    for (const LiveSourceKind& kind : live_source_kinds()) {
        auto ask = [&]() -> base::Result<std::vector<LiveInputSource>> {
            // A kind that is off answers with an empty list rather than an error, so the outcome
            // keeps one entry per row of the table.
            if (!kind.discover || !c.opted_in.has(kind.kind)) return std::vector<LiveInputSource>{};
            return kind.discover(budget, c);
        };
        const auto listed = [&](const LiveSourceBackendDiscovery& answer) {
            if (kind.found_only_by_passes &&
                std::holds_alternative<std::vector<LiveInputSource>>(answer.sources))
                out.found_only_by_passes = true;
        };
        if (kind.budgeted) {
            out.backends.push_back(budgeted(budget, kind.kind, ask));
            listed(out.backends.back());
            continue;
        }
        // Asked without looking at the budget, so a spent one does not turn this kind's answer
        // into a stop text.
        LiveSourceBackendDiscovery answer{std::string(core::app::label(kind.kind)), std::string()};
        if (auto found = ask())
            answer.sources = std::move(*found);
        else
            answer.sources = found.error().alternate();
        listed(answer);
        out.backends.push_back(std::move(answer));
    }
    return out;
}

std::function<LiveSourceDiscoveryOutcome()> live_source_discovery_task(
    LiveSourceDiscoveryConfig config) {
    return [config = std::move(config)] {
        // The configuration is copied for each call, so the returned task can be run again and
        // again.
        auto r = run_live_source_discovery_worker(
            LIVE_SOURCE_DISCOVERY_TIMEOUT, [config](const DiscoveryBudget& b) {
                return live_source_discovery_snapshot(b, config);
            });
        if (r) return std::move(*r);
        // The outcome has no backends, only the notice, so a failed pass can be told from one that
        // found nothing.
        LiveSourceDiscoveryOutcome failed;
        failed.degraded_notice = std::move(r.error());
        return failed;
    };
}

}  // namespace vantrel::ui::wiring
