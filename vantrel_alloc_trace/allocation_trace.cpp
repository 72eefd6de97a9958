/*
 * Counts GPU resource operations and the memory blocks allocated or freed within them, and turns
 * the counts into perf events. ResourceTimer::finish adds one finished operation to counters
 * shared under a mutex; AllocationTraceRecorder takes snapshots of them and records the difference
 * from the previous one. Counters that overflow or whose lock is poisoned are marked invalid, and
 * samples then report that instead of figures. resolve_process_trace sets up the recorder for the
 * whole process and must run before process_recorder has one to give.
 */
#include "vantrel_alloc_trace/allocation_trace.h"

#include <fmt/format.h>
#include <unistd.h>

#include "base/log.h"
#include "base/named_thread.h"
#include "base/once_cell.h"
#include "base/perf/perf.h"
#include "base/perf/runtime.h"
#include "vantrel_alloc_trace/vulkan_hook.h"

namespace vantrel::alloc_trace {

namespace {

// Returns false on overflow, but by then the target already holds the wrapped sum. Callers
// therefore add into values they can throw away.
bool add(uint64_t& into, uint64_t v) {
    return !__builtin_add_overflow(into, v, &into);
}

// Fails when the duration does not fit in 64 bits of nanoseconds, about 584 years, and then leaves
// the output untouched.
bool nanos(Duration d, uint64_t& out) {
    const unsigned __int128 n = d.as_nanos();
    if (n > UINT64_MAX) return false;
    out = static_cast<uint64_t>(n);
    return true;
}

double millis(uint64_t ns) {
    return static_cast<double>(ns) / 1e6;
}

}  // namespace

std::string_view resource_class_text(ResourceClass c) {
    return c == ResourceClass::Staging ? "Staging" : "Other";
}
std::string_view resource_event_text(ResourceEvent e) {
    return e == ResourceEvent::Create ? "Create" : "Destroy";
}

// Subtracts field by field and accepts the result only as a whole. The counters are meant to grow,
// so a count of 12 after 9 gives 3, while a single field that went down, such as 5 after 9, or an
// invalid snapshot on either side gives no delta at all.
std::optional<AllocationEventSnapshot> delta_since(const AllocationEventSnapshot& c,
                                                   const AllocationEventSnapshot& p) {
    if (c.invalid || p.invalid) return std::nullopt;
    AllocationEventSnapshot d;
    bool ok = true;
    auto sub = [&](uint64_t a, uint64_t b, uint64_t& out) {
        // The subtraction below still runs and wraps, which is defined for unsigned values; the
        // wrapped figure never gets out, because ok discards the whole delta at the end.
        if (a < b) ok = false;
        out = a - b;
    };
    sub(c.staging_create_count, p.staging_create_count, d.staging_create_count);
    sub(c.staging_create_bytes, p.staging_create_bytes, d.staging_create_bytes);
    sub(c.staging_create_ns, p.staging_create_ns, d.staging_create_ns);
    sub(c.staging_destroy_count, p.staging_destroy_count, d.staging_destroy_count);
    sub(c.staging_destroy_ns, p.staging_destroy_ns, d.staging_destroy_ns);
    sub(c.other_create_count, p.other_create_count, d.other_create_count);
    sub(c.other_create_bytes, p.other_create_bytes, d.other_create_bytes);
    sub(c.other_create_ns, p.other_create_ns, d.other_create_ns);
    sub(c.other_destroy_count, p.other_destroy_count, d.other_destroy_count);
    sub(c.other_destroy_ns, p.other_destroy_ns, d.other_destroy_ns);
    sub(c.block_alloc_count, p.block_alloc_count, d.block_alloc_count);
    sub(c.block_alloc_bytes, p.block_alloc_bytes, d.block_alloc_bytes);
    sub(c.block_alloc_ns, p.block_alloc_ns, d.block_alloc_ns);
    sub(c.block_free_count, p.block_free_count, d.block_free_count);
    sub(c.block_free_bytes, p.block_free_bytes, d.block_free_bytes);
    sub(c.block_free_ns, p.block_free_ns, d.block_free_ns);
    if (!ok) return std::nullopt;
    return d;
}

// ---- GPU side --------------------------------------------------------------------

RecordingWindow AllocationTrace::recording_window() const {
    auto g = window_mutex_.lock();
    // A window that can no longer be relied on is reported as closed, so that doubt leads to
    // recording nothing rather than too much.
    if (g.poisoned()) return base::perf::RecordingClosed{};
    return window_;
}

bool AllocationTrace::set_recording_window(const RecordingWindow& window) {
    auto g = window_mutex_.lock();
    if (g.poisoned()) return false;
    window_ = window;
    return true;
}

// The window is copied out first, so its mutex is no longer held while the times are compared.
bool AllocationTrace::admits_operation(Instant started, Instant ended) const {
    return base::perf::admits(recording_window(), started, ended);
}

AllocationEventSnapshot AllocationTrace::snapshot() const {
    auto g = counters_mutex_.lock();
    AllocationEventSnapshot s = counters_;
    // Only the returned copy is marked here; the stored counters get their mark in finish.
    if (g.poisoned()) s.invalid = true;
    return s;
}

// Books one finished operation: its count and time, its bytes if it was a create, and the block
// change seen during it. Block time is part of the operation's total, so the two must not be added
// together.
void AllocationTrace::ResourceTimer::finish(AllocationTrace& trace, ResourceClass cls,
                                            ResourceEvent event, uint64_t resource_bytes,
                                            std::optional<BlockObservation> block,
                                            std::optional<Instant> ended) const {
    // A timer without a start time measures nothing, and the call has no effect.
    if (!started) return;
    const Instant now = ended ? *ended : trace.clock_.now();
    const Duration total = now - *started;
    // Comes before both the counting and the logging, so an operation outside the window leaves no
    // trace in either.
    if (!trace.admits_operation(*started, now)) return;
    // The block event: allocated when the allocator grew, freed when it shrank.
    std::optional<std::pair<bool, uint64_t>> block_event;
    // Each subtraction runs only in the direction that cannot wrap. Readings of 1000 before and
    // 1500 after give an allocation of 500 bytes; equal readings leave the event empty.
    if (block && block->after > block->before) block_event = {true, block->after - block->before};
    if (block && block->before > block->after) block_event = {false, block->before - block->after};
    {
        auto g = trace.counters_mutex_.lock();
        AllocationEventSnapshot& c = trace.counters_;
        if (g.poisoned()) {
            c.invalid = true;
        } else if (!c.invalid) {
            // The additions go to a copy that replaces the counters only if all of them succeed. A
            // failure halfway thus never leaves a count without its time or bytes.
            AllocationEventSnapshot w = c;
            const bool staging = cls == ResourceClass::Staging;
            const bool create = event == ResourceEvent::Create;
            uint64_t total_ns = 0, inner_ns = 0;
            // The inner time is converted only when there is a block event, so without one it
            // cannot spoil the update. A block event also implies that block holds a value.
            bool ok = nanos(total, total_ns) && (!block_event || nanos(block->inner, inner_ns));
            // These references point into the copy, so the additions below change nothing shared
            // yet.
            uint64_t& count = staging ? (create ? w.staging_create_count : w.staging_destroy_count)
                                      : (create ? w.other_create_count : w.other_destroy_count);
            uint64_t& ns = staging ? (create ? w.staging_create_ns : w.staging_destroy_ns)
                                   : (create ? w.other_create_ns : w.other_destroy_ns);
            ok = ok && add(count, 1) && add(ns, total_ns);
            // Destroys have no byte counter, so their size appears only in the log line.
            if (create)
                ok = ok &&
                     add(staging ? w.staging_create_bytes : w.other_create_bytes, resource_bytes);
            if (block_event) {
                auto& n = block_event->first ? w.block_alloc_count : w.block_free_count;
                auto& b = block_event->first ? w.block_alloc_bytes : w.block_free_bytes;
                auto& t = block_event->first ? w.block_alloc_ns : w.block_free_ns;
                ok = ok && add(n, 1) && add(b, block_event->second) && add(t, inner_ns);
            }
            // The two sums are thrown away; only their overflow matters. They ensure that the
            // counts still fit in 64 bits when added across kinds, as record_hap_write does with
            // block allocations and frees.
            uint64_t resources = w.staging_create_count, blocks = w.block_alloc_count;
            ok = ok && add(resources, w.staging_destroy_count) &&
                 add(resources, w.other_create_count) && add(resources, w.other_destroy_count) &&
                 add(blocks, w.block_free_count);
            if (ok) {
                c = w;
            } else {
                // The mark stays: later operations skip invalid counters, and each snapshot
                // carries the flag on to delta_since.
                c.invalid = true;
            }
        }
    }
    // Runs after the counter lock is released, so that formatting and writing do not hold up other
    // threads. It does not depend on whether the counters took the update.
    if (block_event && base::log::enabled(base::log::Level::Info, GPU_LOG_TARGET)) {
        base::log::write(
            base::log::Level::Info, GPU_LOG_TARGET,
            fmt::format("gpu memory block {}: block_bytes={} during {} {} of {} bytes, "
                        "inner={:.3f}ms, total={:.3f}ms, thread={}",
                        block_event->first ? "allocated" : "freed", block_event->second,
                        resource_class_text(cls), resource_event_text(event), resource_bytes,
                        block->inner.as_secs_f64() * 1e3, total.as_secs_f64() * 1e3,
                        trace_thread_name()));
    }
}

AllocationTrace& process_trace() {
    static AllocationTrace* trace = new AllocationTrace();  // hooks may run while exiting
    return *trace;
}

std::string trace_thread_name() {
    const std::string& name = base::current_thread_name();
    if (!name.empty()) return name;
    // On Linux the thread id of the main thread equals the process id, which tells it apart from
    // other threads without a name.
    return gettid() == getpid() ? "main" : "unnamed";
}

// ---- telemetry side ----------------------------------------------------------------

void AllocationTraceRecorder::resolve(bool trace_on, bool benchmark_configured) {
    (void)trace_.set_recording_window(benchmark_configured
                                          ? RecordingWindow{base::perf::RecordingClosed{}}
                                          : RecordingWindow{base::perf::RecordingUnbounded{}});
    // The window is set before the trace is switched on. With a benchmark configured it starts
    // closed, and operations wait for a later window to be admitted; otherwise it is unbounded.
    trace_.set_enabled(trace_on);
    if (!trace_on) return;
    runtime_.record_event(benchmark_configured ? "gpu_alloc.trace.scope.benchmark"
                                               : "gpu_alloc.trace.scope.process");
    base::log::write(base::log::Level::Info, PERF_LOG_TARGET,
                     "GPU allocation-event trace armed: complete Vulkan resource operations, "
                     "with backing-memory time nested inside resource time");
}

// The unsupported event comes before the window test, so a backend other than Vulkan is reported
// even while the window is closed.
void AllocationTraceRecorder::sample_prepare(bool vulkan) {
    if (!trace_.enabled() || !runtime_.enabled()) return;
    if (!vulkan) {
        runtime_.record_event("gpu_alloc.trace.unsupported");
        return;
    }
    if (std::holds_alternative<base::perf::RecordingClosed>(trace_.recording_window())) return;
    runtime_.record_event("gpu_alloc.trace.sample");
    sample_counters();
}

// Reads the counters and replaces the previous snapshot under one lock. Two samplers therefore
// cannot report the same growth twice, nor compare snapshots in the wrong order. The events are
// recorded after the lock is released.
void AllocationTraceRecorder::sample_counters() {
    std::optional<AllocationEventSnapshot> delta;
    {
        auto g = previous_mutex_.lock();
        if (g.poisoned()) {
            // Released by hand because the return would otherwise keep the lock held while the
            // event is recorded.
            g.unlock();
            runtime_.record_event("gpu_alloc.trace.invalid");
            return;
        }
        const AllocationEventSnapshot now = trace_.snapshot();
        // The first sample has no predecessor and is compared with an empty snapshot, so it
        // reports all that was counted up to then.
        delta = delta_since(now, previous_.value_or(AllocationEventSnapshot{}));
        // Replaced even when the delta was refused, so the next sample starts from this reading
        // and does not go back to the older one.
        previous_ = now;
    }
    if (!delta) {
        runtime_.record_event("gpu_alloc.trace.invalid");
        return;
    }
    auto ns = [](uint64_t v) { return Duration::from_nanos(v); };
    runtime_.record_duration_count("gpu_alloc.staging.create", ns(delta->staging_create_ns),
                                   delta->staging_create_count);
    runtime_.record_duration_count("gpu_alloc.staging.destroy", ns(delta->staging_destroy_ns),
                                   delta->staging_destroy_count);
    runtime_.record_duration_count("gpu_alloc.other.create", ns(delta->other_create_ns),
                                   delta->other_create_count);
    runtime_.record_duration_count("gpu_alloc.other.destroy", ns(delta->other_destroy_ns),
                                   delta->other_destroy_count);
    runtime_.record_duration_count("gpu_alloc.block.allocate", ns(delta->block_alloc_ns),
                                   delta->block_alloc_count);
    runtime_.record_duration_count("gpu_alloc.block.free", ns(delta->block_free_ns),
                                   delta->block_free_count);
    runtime_.record_event_count("gpu_alloc.staging.create_bytes", delta->staging_create_bytes);
    runtime_.record_event_count("gpu_alloc.other.create_bytes", delta->other_create_bytes);
    runtime_.record_event_count("gpu_alloc.block.allocate_bytes", delta->block_alloc_bytes);
    runtime_.record_event_count("gpu_alloc.block.free_bytes", delta->block_free_bytes);
}

// Records what one texture write cost in allocations, from a delta the caller took around it. The
// window is tested first, so a missing delta counts as invalid only for a write that would have
// been recorded.
void AllocationTraceRecorder::record_hap_write(Instant started, Instant ended, uint64_t bytes,
                                               std::optional<AllocationEventSnapshot> delta) {
    if (!trace_.admits_operation(started, ended)) return;
    if (!delta) {
        runtime_.record_event("gpu_alloc.trace.invalid");
        return;
    }
    runtime_.record_duration_count("iced_shader.texture_write.hap.staging_create",
                                   Duration::from_nanos(delta->staging_create_ns),
                                   delta->staging_create_count);
    runtime_.record_event_count("iced_shader.texture_write.hap.block_events",
                                delta->block_alloc_count + delta->block_free_count);
    const double took = (ended - started).as_secs_f64() * 1e3;
    // Only a write longer than 20 ms is logged; the events above are recorded whatever its length.
    if (took > 20.0 && base::log::enabled(base::log::Level::Warn, PERF_LOG_TARGET)) {
        base::log::write(
            base::log::Level::Warn, PERF_LOG_TARGET,
            fmt::format("perf stall {}: {:.2f}ms for {} bytes; staging_creates={} ({:.3f}ms), "
                        "block_allocations={} ({:.3f}ms), block_frees={} ({:.3f}ms), thread={}",
                        "iced_shader.texture_write.hap", took, bytes, delta->staging_create_count,
                        millis(delta->staging_create_ns), delta->block_alloc_count,
                        millis(delta->block_alloc_ns), delta->block_free_count,
                        millis(delta->block_free_ns), trace_thread_name()));
    }
}

void AllocationTraceRecorder::flush() {
    // With the trace off the test stops before the exchange, so such a call does not use up the
    // single flush. With it on, the exchange lets exactly one caller through, even when several
    // arrive at once.
    if (!trace_.enabled() || flushed_.exchange(true)) return;
    // Has to precede the sample, so that whatever the hook still adds to the counters is in the
    // last figures. The sample is then taken directly, without the window test of sample_prepare.
    if (before_flush_) before_flush_();
    sample_counters();
    runtime_.record_event("gpu_alloc.trace.complete");
}

namespace {
base::OnceCell<AllocationTraceRecorder*> g_recorder;
}

// The first call decides for the whole process. A later one finds the cell taken, deletes its own
// recorder and returns, so its switches have no effect.
void resolve_process_trace(bool trace_on, bool benchmark_configured) {
    auto& rt = base::perf::process_perf();
    auto* r = new AllocationTraceRecorder(process_trace(), rt);  // never destroyed
    if (!g_recorder.set(r)) {
        delete r;
        return;
    }
    // Set before the runtime is given the recorder, so a flush started from there finds the hook
    // in place.
    r->set_before_flush([] { process_vulkan_tracker().settle_all(); });
    r->resolve(trace_on, benchmark_configured);
    rt.install_allocation_trace(r);
    // The memory sampler's GPU figures come through the same layer, so perf
    // logging loads it too; without either switch nothing of it is loaded.
    const bool perf_on = base::perf::enabled();
    // The recorder is installed even with both switches off; only the Vulkan layer is left out
    // then.
    if (!trace_on && !perf_on) return;
    auto why = attach_vulkan_layer(default_vulkan_layer_dir());
    // An empty result means that the layer was attached; otherwise it holds the reason that is
    // logged below.
    if (!why) return;
    // Armed but blind would report zero allocations as if there were none.
    if (trace_on)
        VLOG_WARN(PERF_LOG_TARGET, "GPU allocation-event trace cannot see Vulkan allocations: {}",
                  *why);
    else
        VLOG_INFO(PERF_LOG_TARGET, "perf mem lines carry no GPU figures: {}", *why);
}

// Gives null until resolve_process_trace has run. The cell returns a pointer to the stored
// pointer, hence the two steps.
AllocationTraceRecorder* process_recorder() {
    auto* const* r = g_recorder.get();
    return r ? *r : nullptr;
}

}  // namespace vantrel::alloc_trace
