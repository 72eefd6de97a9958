/*
 * Keeps a list of NDI sender names fresh on a worker thread and hands out copies of it. The first
 * successful enumerate_sources call loads the runtime, starts the worker and waits until it
 * reports a finder or an error. From then on the worker replaces the cached names in a loop, while
 * callers only lock and copy. Startup state and names have separate mutexes, and both are held by
 * shared pointers that the worker co-owns. A failed start leaves nothing behind, so the next call
 * begins again.
 */
#include "media/live/ndi/ndi_discovery.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"
#include "base/named_thread.h"
#include "base/text_checks.h"

namespace vantrel::media::live::ndi {
namespace {

constexpr uint32_t kWaitMs = 1000;

struct NameCache {
    std::mutex mutex;
    std::vector<std::string> names;
};

struct Startup {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<std::string> error;
    bool started = false;
    bool ended = false;
};

// Never dropped while the program runs: the finder lives for the process.
struct NdiSourceFinder {
    std::shared_ptr<NameCache> cache = std::make_shared<NameCache>();
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Startup> startup = std::make_shared<Startup>();
    std::thread worker;
};

void finder_worker(const NdiLib* lib, std::shared_ptr<NameCache> cache,
                   std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<Startup> startup) {
    // Publishes the outcome under the startup mutex, so the waiting caller can't miss it. No error
    // means started; an error leaves started false.
    auto report = [&](std::optional<std::string> error) {
        std::lock_guard lock(startup->mutex);
        startup->error = std::move(error);
        startup->started = !startup->error;
        startup->cv.notify_all();
    };
    // Its destructor marks the end on each return path, so a caller waiting for startup wakes even
    // if nothing was reported.
    struct Ended {
        std::shared_ptr<Startup> s;
        ~Ended() {
            std::lock_guard lock(s->mutex);
            s->ended = true;
            s->cv.notify_all();
        }
    } ended{startup};
    if (!lib->initialize()) return report("NDIlib_initialize returned false");
    NdiFindCreate create;
    void* finder = lib->find_create_v2(&create);
    if (!finder) return report("NDIlib_find_create_v2 returned null");
    VLOG_DEBUG("vantrel_media::video::ndi", "NDI discovery finder created");
    report(std::nullopt);
    while (!stop->load()) {
        lib->find_wait_for_sources(finder, kWaitMs);
        uint32_t count = 0;
        const NdiSource* sources = lib->find_get_current_sources(finder, &count);
        // Names are copied and sorted before the lock is taken, so readers wait only for a move.
        auto names = ndi_sender_names(sources, count);
        std::lock_guard lock(cache->mutex);
        cache->names = std::move(names);
    }
    lib->find_destroy(finder);
}

}  // namespace

std::vector<std::string> ndi_sender_names(const NdiSource* sources, uint32_t count) {
    std::vector<std::string> names;
    if (!sources) return names;
    for (uint32_t i = 0; i < count; ++i) {
        const char* n = sources[i].name;
        if (!n || !*n) continue;
        names.push_back(base::text::utf8_lossy(n));
    }
    std::sort(names.begin(), names.end());
    // unique drops only neighbouring repeats, so the sort must come first: B, A, B becomes A, B, B
    // and then A, B.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

base::Result<std::vector<std::string>> enumerate_sources() {
    static std::mutex mutex;
    static NdiSourceFinder* running = nullptr;
    // Held through the whole startup, so simultaneous first calls can't start two finders.
    std::unique_lock lock(mutex);
    if (!running) {
        auto lib = ndi_lib(NdiSearch::Once);
        if (!lib) return std::unexpected(lib.error());
        auto f = std::make_unique<NdiSourceFinder>();
        try {
            f->worker =
                std::thread([lib = *lib, cache = f->cache, stop = f->stop, startup = f->startup] {
                    base::set_current_thread_name("ndi-finder");
                    finder_worker(lib, cache, stop, startup);
                });
        } catch (const std::system_error& e) {
            return base::fail(fmt::format("failed to spawn NDI discovery worker: {}", e.what()));
        }
        std::unique_lock s(f->startup->mutex);
        f->startup->cv.wait(
            s, [&] { return f->startup->started || f->startup->error || f->startup->ended; });
        if (!f->startup->started) {
            auto error =
                f->startup->error.value_or("NDI discovery worker exited before startup completed");
            // The worker's Ended destructor needs this mutex; joining while still holding it would
            // deadlock. The join itself is required because destroying a joinable std::thread
            // terminates the program.
            s.unlock();
            f->worker.join();
            return base::fail(std::move(error));
        }
        s.unlock();
        // Set only after a confirmed start, so after a failure running stays null.
        running = f.release();
    }
    {
        std::lock_guard s(running->startup->mutex);
        if (running->startup->ended) return base::fail("NDI discovery worker stopped unexpectedly");
    }
    // Just after startup the list can still be empty, because the worker fills it only after its
    // first wait.
    std::lock_guard c(running->cache->mutex);
    return running->cache->names;
}

}  // namespace vantrel::media::live::ndi
