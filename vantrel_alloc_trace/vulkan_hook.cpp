/*
 * Turns the Vulkan layer's begin and end calls into whole resource operations for the trace, and
 * connects the layer to the process. An event enters through on_event, which updates the tracker's
 * maps under its lock and counts a completed operation after releasing it. `pending_` holds at
 * most one open operation per thread, while the resources, memories and block total are shared by
 * all threads and kept up even with the trace off. Attaching belongs before the Vulkan instance,
 * since it works by changing the environment the loader reads.
 */
#include "vantrel_alloc_trace/vulkan_hook.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <vector>

namespace vantrel::alloc_trace {

namespace {

bool has(uint32_t flags, uint32_t bit) {
    return (flags & bit) != 0;
}

}  // namespace

// One count per thread, so a scope on one thread leaves buffers created on another alone; counting
// instead of a flag lets scopes nest.
thread_local int OwnBufferScope::depth_ = 0;

// Gives nothing for an operation whose own call has not returned, so that one is dropped
// uncounted. A creation reports 0 bytes, because its size becomes known at the bind.
std::optional<VulkanOperationTracker::Finished> VulkanOperationTracker::settled(Pending p) const {
    if (!p.returned || !p.key) return std::nullopt;
    // A creation that was never bound, or a destruction no free followed:
    // the operation ended when its call returned.
    return Finished{p.timer, p.cls,  p.event, p.event == ResourceEvent::Create ? 0 : p.bytes,
                    p.block, p.ended};
}

// The caller holds `mutex_`. The thread's entry is removed whatever its state; the result is empty
// if there was none or it cannot be counted.
std::optional<VulkanOperationTracker::Finished> VulkanOperationTracker::settle(
    std::thread::id thread) {
    auto it = pending_.find(thread);
    if (it == pending_.end()) return std::nullopt;
    Pending p = std::move(it->second);
    pending_.erase(it);
    return settled(std::move(p));
}

// Collects and erases under the lock, then counts outside it. A destruction whose call is still
// running stays in the map, and a second run finds nothing to count twice.
void VulkanOperationTracker::settle_all() {
    std::vector<Finished> done;
    {
        std::lock_guard lock(mutex_);
        for (auto& [thread, p] : pending_) {
            // A creation still waiting for its bind may yet get it.
            if (p.event != ResourceEvent::Destroy) continue;
            if (auto f = settled(p)) done.push_back(*f);
        }
        std::erase_if(pending_, [](const auto& e) {
            return e.second.event == ResourceEvent::Destroy && e.second.returned;
        });
    }
    for (const auto& f : done) f.timer.finish(trace_, f.cls, f.event, f.bytes, f.block, f.ended);
}

// The caller holds `mutex_`. `settled` receives an earlier operation that this call shows to be
// over, `finished` the one this call completes; no phase fills both. Either is counted by on_event
// later.
void VulkanOperationTracker::handle(const VantrelVkEvent& e, std::optional<Finished>& settled,
                                    std::optional<Finished>& finished) {
    const auto thread = std::this_thread::get_id();
    const bool image = has(e.flags, VANTREL_VK_IMAGE);
    // Image and buffer handles are separate types whose numbers may coincide, so the kind is part
    // of the key.
    const std::pair<bool, uint64_t> key{image, e.handle};
    // The pointer leads into `pending_` and is valid until that thread's entry is erased.
    auto pending = [&](ResourceEvent event) -> Pending* {
        auto it = pending_.find(thread);
        if (it == pending_.end() || it->second.event != event) return nullptr;
        return &it->second;
    };
    // Any call that cannot belong to the thread's open operation ends it.
    auto settle_unless = [&](Pending* keep) {
        if (!keep) settled = settle(thread);
    };
    switch (e.phase) {
        case VANTREL_VK_CREATE_BEGIN: {
            settled = settle(thread);
            Pending p;
            p.event = ResourceEvent::Create;
            // With the trace off the timer is empty, but the operation is still followed, so the
            // resource gets its class and size for later.
            p.timer = trace_.start_resource();
            // The class is fixed here, on the creating thread, where the scope's depth can be
            // read. Images are Other in any case.
            p.cls = !image && has(e.flags, VANTREL_VK_STAGING) && !OwnBufferScope::active()
                        ? ResourceClass::Staging
                        : ResourceClass::Other;
            pending_[thread] = p;
            break;
        }
        case VANTREL_VK_CREATE_END: {
            Pending* p = pending(ResourceEvent::Create);
            if (!p || p->returned) break;
            // A failed creation leaves no resource and is not counted.
            if (!has(e.flags, VANTREL_VK_OK)) {
                pending_.erase(thread);
                break;
            }
            p->key = key;
            p->returned = true;
            if (p->timer.started) p->ended = now();
            // Counts as live from now on, with 0 bytes until the bind brings the size.
            resources_[key] = Resource{p->cls, 0};
            break;
        }
        case VANTREL_VK_ALLOCATE_BEGIN: {
            Pending* p = pending(ResourceEvent::Create);
            // An allocation inside an open creation belongs to it. Outside one, it closes whatever
            // the thread had open, such as a destruction waiting for a free.
            settle_unless(p);
            if (p && p->timer.started) {
                p->call_before = block_bytes();
                p->call_started = now();
            }
            break;
        }
        case VANTREL_VK_ALLOCATE_END: {
            // Recorded for any successful allocation, with or without a creation around it or a
            // running timer, so the block total is right when the trace is switched on later.
            if (has(e.flags, VANTREL_VK_OK)) {
                memories_[e.memory] = Memory{e.bytes};
                block_bytes_.fetch_add(e.bytes, std::memory_order_relaxed);
            }
            Pending* p = pending(ResourceEvent::Create);
            if (!p || !p->call_started) break;
            const Instant at = now();
            const Duration inner = at - *p->call_started;
            // Several allocation calls in one creation merge: `before` stays from the first,
            // `after` comes from the latest, and the times add up. A failed try of 1 ms followed
            // by a successful one of 2 ms gives 3 ms inside.
            if (p->block) {
                p->block->after = block_bytes();
                p->block->inner = p->block->inner + inner;
            } else {
                p->block = BlockObservation{p->call_before, block_bytes(), inner};
            }
            p->call_started.reset();
            // Moves the end past the allocation, so a creation that is never bound still includes
            // that time.
            p->ended = at;
            break;
        }
        case VANTREL_VK_BIND: {
            // Done even if the bind closes no creation, since the destruction and the live figures
            // take their size from here.
            if (auto r = resources_.find(key); r != resources_.end()) r->second.bytes = e.bytes;
            Pending* p = pending(ResourceEvent::Create);
            // Binding some other resource does not complete this creation; it settles it instead.
            if (p && p->key != key) p = nullptr;
            settle_unless(p);
            if (!p) break;
            std::optional<BlockObservation> block;
            // A bind with no allocation before it reused room in a block.
            if (p->timer.started)
                block = p->block.value_or(BlockObservation{block_bytes(), block_bytes(), {}});
            // The empty end time lets the timer stop now: a creation lasts through its bind.
            finished = Finished{p->timer, p->cls, ResourceEvent::Create, e.bytes, block, {}};
            pending_.erase(thread);
            break;
        }
        case VANTREL_VK_DESTROY_BEGIN: {
            settled = settle(thread);
            Pending p;
            p.event = ResourceEvent::Destroy;
            p.timer = trace_.start_resource();
            p.key = key;
            // Copied now because the end of this call erases the resource. An unknown handle stays
            // Other with 0 bytes.
            if (auto r = resources_.find(key); r != resources_.end()) {
                p.cls = r->second.cls;
                p.bytes = r->second.bytes;
            }
            pending_[thread] = p;
            break;
        }
        case VANTREL_VK_DESTROY_END: {
            resources_.erase(key);
            Pending* p = pending(ResourceEvent::Destroy);
            if (!p || p->key != key) break;
            // The entry stays open, as a free may follow; the end time is kept in case none does.
            p->returned = true;
            if (p->timer.started) p->ended = now();
            break;
        }
        case VANTREL_VK_FREE_BEGIN: {
            Pending* p = pending(ResourceEvent::Destroy);
            // A free belongs to the destruction only after the destroy call has returned.
            if (p && !p->returned) p = nullptr;
            settle_unless(p);
            if (p && p->timer.started) {
                p->call_before = block_bytes();
                p->call_started = now();
            }
            break;
        }
        case VANTREL_VK_FREE_END: {
            // The size comes from the matching allocation, not from the event; memory that was not
            // recorded leaves the total as it is.
            if (auto m = memories_.find(e.memory); m != memories_.end()) {
                block_bytes_.fetch_sub(m->second.bytes, std::memory_order_relaxed);
                memories_.erase(m);
            }
            Pending* p = pending(ResourceEvent::Destroy);
            if (!p || !p->returned) break;
            std::optional<BlockObservation> block;
            // Read after the subtraction above, so `after` is smaller by the block: freeing the
            // last 8 MiB block gives 8 MiB before and 0 after.
            if (p->call_started)
                block = BlockObservation{p->call_before, block_bytes(), now() - *p->call_started};
            finished = Finished{p->timer, p->cls, ResourceEvent::Destroy, p->bytes, block, {}};
            pending_.erase(thread);
            break;
        }
        default:
            break;
    }
}

void VulkanOperationTracker::on_event(const VantrelVkEvent& event) {
    std::optional<Finished> settled, finished;
    {
        std::lock_guard lock(mutex_);
        handle(event, settled, finished);
    }
    // Counting takes the trace's own lock and may log: outside ours.
    for (auto* f : {&settled, &finished}) {
        if (*f)
            (*f)->timer.finish(trace_, (*f)->cls, (*f)->event, (*f)->bytes, (*f)->block,
                               (*f)->ended);
    }
}

// Walks all resources under the lock, so the cost grows with their number and events on other
// threads wait meanwhile. A resource not yet bound is counted but adds no bytes.
base::perf::memory_telemetry::GpuResourceCounters VulkanOperationTracker::live_counters() const {
    base::perf::memory_telemetry::GpuResourceCounters c;
    std::lock_guard lock(mutex_);
    for (const auto& [key, r] : resources_) {
        const auto bytes = static_cast<int64_t>(r.bytes);
        if (key.first) {
            ++c.textures;
            c.texture_bytes += bytes;
        } else {
            ++c.buffers;
            c.buffer_bytes += bytes;
        }
    }
    c.memory_allocations = memories_.size();
    return c;
}

// Built on first use, which the language makes thread-safe, and left undeleted so that calls
// during static destruction still find it.
VulkanOperationTracker& process_vulkan_tracker() {
    static auto* tracker = new VulkanOperationTracker(process_trace());  // hooks run at exit
    return *tracker;
}

namespace {

std::atomic<bool> g_attached{false};

void process_sink(const VantrelVkEvent* event) {
    process_vulkan_tracker().on_event(*event);
}

}  // namespace

// Empty when the link cannot be read. A program at /opt/app/bin/run gives /opt/app/lib/vantrel;
// the `..` is removed from the text without consulting the disk.
std::filesystem::path default_vulkan_layer_dir() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return (exe.parent_path() / ".." / "lib" / "vantrel").lexically_normal();
}

// Empty means attached, also when an earlier call did it. The steps that can fail come before the
// sink and the environment are touched, so a refused folder changes neither.
std::optional<std::string> attach_vulkan_layer(const std::filesystem::path& dir) {
    if (g_attached.load()) return std::nullopt;
    const auto manifest = dir / "vantrel_allocation_trace_layer.json";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(manifest, ec))
        return fmt::format("no layer manifest at {}", manifest.string());
    // The loader opens the same file later and gets this very object, whose
    // sink is then already connected. It stays loaded for the process.
    void* library = dlopen((dir / VANTREL_ALLOCATION_LAYER_LIBRARY).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        return fmt::format("the layer library could not be loaded: {}", why ? why : "?");
    }
    auto connect = reinterpret_cast<VantrelAllocationLayerConnect>(
        dlsym(library, VANTREL_ALLOCATION_LAYER_CONNECT));
    if (!connect) return std::string("the layer library has no connection point");
    // Connected before the loader is told about the folder, so no event of the instance's layer
    // can arrive without a sink.
    connect(&process_sink);
    std::string path = dir.string();
    // Our folder goes in front and an existing list is kept behind it. An empty value is treated
    // as unset, which avoids a trailing colon.
    if (const char* before = std::getenv("VK_ADD_LAYER_PATH"); before && *before)
        path += std::string(":") + before;
    // Changes the environment of the whole process, so no other thread may be reading it at this
    // moment.
    setenv("VK_ADD_LAYER_PATH", path.c_str(), 1);
    g_attached.store(true);
    return std::nullopt;
}

bool vulkan_layer_attached() {
    return g_attached.load();
}

namespace {

class TrackerCounters final : public base::perf::memory_telemetry::GpuCounterSource {
  public:
    base::perf::memory_telemetry::GpuResourceCounters resource_counters() const override {
        return process_vulkan_tracker().live_counters();
    }
};

}  // namespace

// Asks again on each call: null before attaching, the one shared source afterwards.
std::shared_ptr<const base::perf::memory_telemetry::GpuCounterSource> vulkan_counter_source() {
    static const auto source = std::make_shared<const TrackerCounters>();
    return vulkan_layer_attached() ? source : nullptr;
}

}  // namespace vantrel::alloc_trace
