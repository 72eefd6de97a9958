// The thumbnail batches: a coordinator per batch and its workers, off the
// main thread, publishing into the channel the main thread drains.

#include "ui/runtime/thumbnail_runtime.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "base/log.h"
#include "base/perf/perf.h"
#include "ui/runtime/standalone_runtime.h"

namespace vantrel::ui::runtime {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view THUMBNAIL_LOG_TARGET = "vantrel_ui::app::thumbnails";
}

// ---- Batch workers -------------------------------------------------------------------------

std::vector<std::vector<fs::path>> partition_thumbnail_job_paths(
    const std::vector<fs::path>& paths) {
    // With no paths `n` is 0, but the loop below then has nothing to walk, so `i % n` is never
    // evaluated. Fewer paths than workers give one part per path, so no part is ever empty.
    const size_t kept = std::min(paths.size(), THUMBNAIL_BATCH_MAX_PATHS);
    const size_t n = std::min(kept, THUMBNAIL_BATCH_MAX_WORKERS);
    std::vector<std::vector<fs::path>> parts(n);
    // Dealing in turn rather than cutting blocks puts the first paths of the list at the front of
    // the parts, so each worker meets its earliest paths first.
    for (size_t i = 0; i < kept; ++i) parts[i % n].push_back(paths[i]);
    return parts;
}

namespace {

// The persistent cache as the batch found it, read once on its coordinator.
struct PersistentThumbnailLookup {
    fs::path images;
    std::unordered_map<std::string, PersistentThumbnailIndexEntry> entries;

    // Without a cache folder the lookup stays empty, so each path simply misses and is decoded.
    static PersistentThumbnailLookup load(const std::optional<fs::path>& cache_dir) {
        PersistentThumbnailLookup out;
        if (!cache_dir) return out;
        out.images = *cache_dir / "images";
        for (auto& e : read_existing_index_entries(*cache_dir)) {
            // The key is copied out first because the entry itself is moved into the map by the
            // same call. When the index names a path twice, the later entry wins.
            auto key = e.path;
            out.entries.insert_or_assign(std::move(key), std::move(e));
        }
        return out;
    }
};

// Each worker holds its own copy, and the shared pointers keep the cells alive for a batch that
// outlives the ThumbnailRuntime which started it.
struct BatchShared {
    std::shared_ptr<std::atomic<uint64_t>> active;
    std::shared_ptr<LiveThumbnailPacing> pacing;
    std::shared_ptr<ThumbnailChannel> channel;
    std::shared_ptr<const MediaLibraryServices> services;
    uint64_t generation = 0;
    std::shared_ptr<const PersistentThumbnailLookup> lookup;
    // A batch is cancelled by moving the active number away from its own. Nothing interrupts a
    // running decode; the workers ask here between steps.
    bool current() const { return active->load() == generation; }
};

// A cached picture whose prep kind was never probed: served at once, probed
// after every cached picture of the partition went out.
struct DeferredCachedMediaPrepProbe {
    BrowserThumbnailUpdate update;
};

// A stored picture of a source unchanged since; anything wrong with it is a miss.
std::optional<BrowserThumbnailUpdate> cached_thumbnail(const BatchShared& b, const fs::path& path) {
    if (!b.lookup) return std::nullopt;
    auto it = b.lookup->entries.find(path.native());
    if (it == b.lookup->entries.end()) return std::nullopt;
    const auto& e = it->second;
    // Only a plain name inside the folder: the index is outside input.
    const fs::path name(e.image_file);
    if (!name.has_filename() || name != name.filename() || name == "." || name == "..")
        return std::nullopt;
    if (!e.current_for(observe_thumbnail_source(path))) return std::nullopt;
    auto image = decode_png_file(b.lookup->images / name);
    if (!image) return std::nullopt;
    BrowserThumbnailUpdate u;
    u.path = path;
    u.generation = b.generation;
    u.thumbnail = std::move(*image);
    u.detail_label = e.detail_label;
    u.media_prep = e.media_prep;
    if (e.media_length_millis) u.media_length = base::Duration::from_millis(*e.media_length_millis);
    // This is the observation stored with the picture, not a fresh one, so that `run_partition`
    // can tell later whether the source has changed since.
    u.source_observation = ThumbnailSourceObservation{e.source_modified_millis, e.source_len};
    if (!u.media_prep.is_probed()) {
        // A still image never has a prep kind; anything else waits for its probe.
        if (standalone_path_is_still_image(path))
            u.media_prep = base::MediaPrepMetadata::probed(std::nullopt);
        else
            u.completes_job = false;
    }
    // Compared after the fill-in above, so it holds only while the prep metadata still equals what
    // the index entry has.
    u.already_persisted = u.media_prep == e.media_prep;
    return u;
}

// False means the batch was retired or the channel closed, and callers then drop the rest of their
// partition. A batch can be retired just after the first check, so an outdated update may still be
// queued; the generation it carries tells it apart.
bool publish(const BatchShared& b, BrowserThumbnailUpdate update) {
    if (!b.current()) return false;
    {
        std::lock_guard lock(b.channel->mutex);
        if (b.channel->closed) return false;
        b.channel->queue.push_back(std::move(update));
    }
    // Called after the lock is released, so a thread woken by it does not find the channel held by
    // this one.
    if (b.services->wake) b.services->wake();
    return true;
}

MediaLibraryServices::Decoded decode_content(const BatchShared& b, const fs::path& path) {
    MediaLibraryServices::Decoded none{std::nullopt, std::string(PREVIEW_UNAVAILABLE),
                                       base::MediaPrepMetadata::probed(std::nullopt), std::nullopt};
    struct stat st {};
    // Folders, pipes and missing files get the "Preview unavailable" answer before a decoder opens
    // them. It is still a full answer, so the job completes like any other.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return none;
    if (!b.services->decode_thumbnail) return none;
    return b.services->decode_thumbnail(path);
}

// Runs one job; while output is live, one job at a time in the process with
// a rest after it as long as the job took, at least 100 ms.
template <class Job>
std::optional<std::invoke_result_t<Job>> paced(const BatchShared& b, Job&& job) {
    // An empty result means the batch was retired before the job ran, never that the job failed.
    if (!b.current()) return std::nullopt;
    if (!b.pacing->output_live.load()) return job();
    // The gate stays locked through the rest as well as the job, so the next paced job of any
    // worker waits for both. That wait can be long, hence the second check once the lock is held.
    std::lock_guard gate(b.pacing->gate);
    if (!b.current()) return std::nullopt;
    const auto started = std::chrono::steady_clock::now();
    auto result = job();
    const auto took = std::chrono::steady_clock::now() - started;
    // A job of 40 ms is followed by a rest of 100 ms, one of 300 ms by a rest of 300 ms. The clock
    // started after the gate was taken, so waiting for it does not lengthen the rest.
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::max<std::chrono::steady_clock::duration>(took, std::chrono::milliseconds(100));
    // Sleeping in slices of at most 20 ms lets a retired batch give up the gate soon instead of
    // holding it for the whole rest.
    while (b.current()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            deadline - now, std::chrono::milliseconds(20)));
    }
    return result;
}

// Works in three passes: cached pictures, then missing prep kinds, then decodes. Misses from the
// first pass and sources found changed in the second are collected in `paths` for the third. A
// retired batch ends any pass at once.
void run_partition(const BatchShared& b, const std::vector<fs::path>& all) {
    // Pictures on disk first, so a warm start opens no decoder.
    std::vector<fs::path> paths;
    std::vector<DeferredCachedMediaPrepProbe> probes;
    for (const auto& path : all) {
        if (!b.current()) return;
        auto hit = cached_thumbnail(b, path);
        if (!hit) {
            paths.push_back(path);
            continue;
        }
        base::perf::record_event("browser_thumbnail.persistent_cache_hit");
        // The probe needs its own copy, picture included, because the next line moves the hit into
        // the channel. Such a path is published twice, and only the second update completes its
        // job.
        if (!hit->completes_job) probes.push_back({*hit});
        if (!publish(b, std::move(*hit))) return;
    }
    // Then the prep kinds the cache lacks: a probe, not a decode, unless the
    // file changed meanwhile.
    for (auto& probe : probes) {
        if (!b.current()) return;
        const auto& path = probe.update.path;
        const auto stored = probe.update.source_observation;
        // A source changed since the picture was stored makes that picture outdated too, so the
        // path goes to a full decode.
        if (observe_thumbnail_source(path) != stored) {
            paths.push_back(path);
            continue;
        }
        auto kind = paced(b, [&] { return b.services->probe_media_prep(path); });
        // Two optionals are nested here: the outer one is empty when the batch was retired, the
        // inner one when the probe found no kind, which is still recorded as probed.
        if (!kind) return;
        // The probe may have waited at the gate, and the file may have changed under it. Its
        // answer would then not belong to the stored picture.
        if (observe_thumbnail_source(path) != stored) {
            paths.push_back(path);
            continue;
        }
        // `path` refers into `probe.update`, so it must not be used after this move.
        BrowserThumbnailUpdate u = std::move(probe.update);
        u.media_prep = base::MediaPrepMetadata::probed(*kind);
        u.completes_job = true;
        u.already_persisted = false;
        if (!publish(b, std::move(u))) return;
    }
    for (const auto& path : paths) {
        if (!b.current()) return;
        auto result = paced(b, [&] {
            // The source is observed on both sides of the decode. If it changed meanwhile, or
            // could not be observed, the picture goes out without an observation, since it cannot
            // be tied to one state of the file.
            const auto before = observe_thumbnail_source(path);
            auto decoded = decode_content(b, path);
            const auto after = observe_thumbnail_source(path);
            return std::pair{std::move(decoded), before && after && *before == *after
                                                     ? before
                                                     : std::optional<ThumbnailSourceObservation>()};
        });
        if (!result) return;
        base::perf::record_event("browser_thumbnail.decode");
        auto& [decoded, observation] = *result;
        BrowserThumbnailUpdate u;
        u.path = path;
        u.generation = b.generation;
        u.thumbnail = std::move(decoded.image);
        u.detail_label = std::move(decoded.detail_label);
        u.media_prep = decoded.media_prep;
        u.media_length = decoded.media_length;
        u.source_observation = observation;
        if (!publish(b, std::move(u))) return;
    }
}

void run_coordinator(BatchShared b, std::vector<std::vector<fs::path>> parts,
                     std::shared_ptr<base::EndSignal> ended) {
    // Declared before the workers, so it is destroyed after them: the signal is set only once they
    // are joined, and whoever then joins this thread hardly waits.
    struct SetOnExit {
        base::EndSignal& signal;
        ~SetOnExit() { signal.set(); }
    } set_on_exit{*ended};
    if (!b.current()) return;
    // Filled in before any worker copies `b`, so they all share one read-only lookup and need no
    // lock for it.
    b.lookup = std::make_shared<const PersistentThumbnailLookup>(PersistentThumbnailLookup::load(
        b.services->thumbnail_cache_dir ? b.services->thumbnail_cache_dir() : std::nullopt));
    std::vector<std::thread> workers;
    for (auto& part : parts) {
        if (!b.current()) break;
        workers.emplace_back([b, part = std::move(part)] {
            try {
                run_partition(b, part);
            } catch (...) {
                // A worker that failed publishes nothing more; the others go on.
            }
        });
    }
    // Reached after an early break too: destroying a thread that is still joinable would end the
    // process.
    for (auto& w : workers) w.join();
}

}  // namespace

ThumbnailRuntime::ThumbnailRuntime()
    : active_generation_(std::make_shared<std::atomic<uint64_t>>(0)),
      pacing_(std::make_shared<LiveThumbnailPacing>()),
      channel_(std::make_shared<ThumbnailChannel>()) {}

ThumbnailRuntime::~ThumbnailRuntime() {
    shutdown();
}

// The new number makes `current()` false for every earlier batch, which then winds down by itself;
// nothing is waited for here.
void ThumbnailRuntime::retire_generation() {
    ++generation_;
    active_generation_->store(generation_);
    outstanding_jobs = 0;
}

// The previous batch is retired even when the new list is empty. Retiring comes before the shared
// state is built, as that takes the new number.
bool ThumbnailRuntime::start_batch(std::vector<fs::path> paths,
                                   const MediaLibraryServices& services) {
    retire_generation();
    if (paths.empty()) return false;
    auto parts = partition_thumbnail_job_paths(paths);
    size_t kept = 0;
    for (const auto& p : parts) kept += p.size();
    // The services are copied, so the caller's object need not outlive the batch.
    BatchShared b{active_generation_, pacing_, channel_,
                  std::make_shared<const MediaLibraryServices>(services), generation_};
    // Coordinators that have finished are joined now (they return at once).
    std::erase_if(coordinators_, [](Coordinator& c) {
        // Joining a coordinator that is still busy would block the caller, so it is kept for a
        // later call or for `shutdown`.
        if (!c.ended->ended()) return false;
        c.thread.join();
        return true;
    });
    auto ended = std::make_shared<base::EndSignal>();
    coordinators_.push_back(
        {std::thread(run_coordinator, std::move(b), std::move(parts), ended), ended});
    // Counts only the paths kept, so 65 given paths leave 64 jobs outstanding.
    outstanding_jobs = kept;
    return true;
}

// Updates of retired batches are not filtered out here; each one carries its generation for the
// caller to compare.
std::vector<BrowserThumbnailUpdate> ThumbnailRuntime::take_updates(bool& more) {
    std::vector<BrowserThumbnailUpdate> out;
    std::lock_guard lock(channel_->mutex);
    while (!channel_->queue.empty() && out.size() < THUMBNAIL_POLL_MAX_UPDATES) {
        out.push_back(std::move(channel_->queue.front()));
        channel_->queue.pop_front();
    }
    more = !channel_->queue.empty();
    return out;
}

void ThumbnailRuntime::shutdown() {
    active_generation_->fetch_add(1);
    {
        std::lock_guard lock(channel_->mutex);
        // Stops a worker that passed the generation check just before the number moved.
        channel_->closed = true;
    }
    // One deadline serves all coordinators: if the first takes 1.5 s to end, the next has 0.5 s
    // left.
    const auto deadline = base::Instant::now() + THUMBNAIL_SHUTDOWN_BOUND;
    for (auto& c : coordinators_) {
        if (!c.thread.joinable()) continue;
        const auto left = deadline.saturating_duration_since(base::Instant::now());
        if (c.ended->wait_for(left)) {
            c.thread.join();
            continue;
        }
        VLOG_WARN(THUMBNAIL_LOG_TARGET, "A thumbnail batch did not stop within {} ms; left running",
                  THUMBNAIL_SHUTDOWN_BOUND.as_millis());
        c.thread.detach();
    }
    coordinators_.clear();
    std::lock_guard lock(channel_->mutex);
    // Reopened so that a batch started after a shutdown can publish. Batches left running stay
    // shut out by their old generation.
    channel_->closed = false;
    channel_->queue.clear();
}

}  // namespace vantrel::ui::runtime
