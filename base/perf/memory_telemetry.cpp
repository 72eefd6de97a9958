/*
 * Samples the process's heap, resident memory, CPU time and GPU resource counters, and writes each
 * sample as one log line. spawn_memory_telemetry starts a detached thread that samples at once and
 * then again after each interval. A reading that is not available is left out of the line and does
 * not stop the others. Two process-wide cells bring in the interval and the GPU source. The
 * interval is read once at the spawn, so it has to be resolved before that, while a GPU source may
 * be registered later and appears from the next sample on.
 */
#include "base/perf/memory_telemetry.h"

#include <fmt/format.h>
#include <sys/resource.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <thread>

#include "base/log.h"
#include "base/named_thread.h"
#include "base/once_cell.h"
#include "base/perf/perf.h"
#include "base/perf/runtime.h"

namespace vantrel::base::perf::memory_telemetry {

namespace {
OnceCell<Duration>& interval_cell() {
    static auto* cell = new OnceCell<Duration>();  // never destroyed
    return *cell;
}

OnceCell<std::shared_ptr<const GpuCounterSource>>& device_cell() {
    // Never freed, because the detached sampler can still read it while static objects are
    // destroyed at exit.
    static auto* cell = new OnceCell<std::shared_ptr<const GpuCounterSource>>();
    return *cell;
}

// Sleeps in pieces that std::chrono's nanosecond count cannot overflow.
void sleep_monotonic(Duration d) {
    constexpr Duration PIECE = Duration::from_secs(86'400);
    while (!d.is_zero()) {
        // The step is never longer than what is left, so the subtraction cannot go below zero. An
        // interval of 90,000 s sleeps 86,400 s and then 3,600 s.
        Duration step = d < PIECE ? d : PIECE;
        std::this_thread::sleep_for(std::chrono::nanoseconds(step.as_nanos_u64()));
        d = d - step;
    }
}

double mb(uint64_t bytes) {
    // A megabyte here is 1,048,576 bytes, so 3,670,016 bytes print as 3.5.
    return static_cast<double>(bytes) / 1'048'576.0;
}
double mb_signed(int64_t bytes) {
    // The sign is tested before the cast, which would turn a small negative counter into a huge
    // unsigned number.
    return bytes < 0 ? 0.0 : mb(static_cast<uint64_t>(bytes));
}
}  // namespace

void resolve_sample_interval(std::optional<Duration> mem_interval) {
    interval_cell().set(mem_interval.value_or(DEFAULT_SAMPLE_INTERVAL));
}

Duration sample_interval() {
    return interval_cell().get_or(DEFAULT_SAMPLE_INTERVAL);
}

// A null device is refused so that it cannot take the only slot, and log_memory_sample relies on
// this when it calls through the stored pointer.
void record_gpu_device(std::shared_ptr<const GpuCounterSource> device) {
    // Called on every GPU prepare: only the first registration takes the lock.
    if (device && !device_cell().is_set()) device_cell().set(std::move(device));
}

std::string format_memory_sample(const MemorySample& s) {
    std::string line = fmt::format(
        "perf mem: uptime_s={:.3f} heap_live_mb={:.1f} heap_allocs_total={} heap_large_allocs={}",
        s.uptime_s, mb(s.heap.live_bytes), s.heap.allocations, s.heap.large_allocations);
    // Each optional piece brings its own leading space, so leaving one out leaves no gap in the
    // line.
    if (s.rss_bytes) line += fmt::format(" rss_mb={:.1f}", mb(*s.rss_bytes));
    if (s.process_cpu) line += fmt::format(" process_cpu_s={:.3f}", s.process_cpu->as_secs_f64());
    if (s.gpu) {
        line += fmt::format(
            " gpu_texture_mb={:.1f} gpu_buffer_mb={:.1f} gpu_textures={} gpu_buffers={} "
            "gpu_mem_allocs={}",
            mb_signed(s.gpu->texture_bytes), mb_signed(s.gpu->buffer_bytes), s.gpu->textures,
            s.gpu->buffers, s.gpu->memory_allocations);
    }
    return line;
}

// The first VmRSS line decides: if its number is malformed the result is empty, and later lines
// are not tried. The unit after the number is not checked.
std::optional<uint64_t> parse_vmrss_bytes(std::string_view status) {
    constexpr std::string_view PREFIX = "VmRSS:";
    while (!status.empty()) {
        size_t nl = status.find('\n');
        std::string_view line = status.substr(0, nl);
        // A last line without a newline is still parsed, and the emptied status then ends the
        // loop.
        status = nl == std::string_view::npos ? std::string_view{} : status.substr(nl + 1);
        if (!line.starts_with(PREFIX)) continue;
        line.remove_prefix(PREFIX.size());
        size_t b = line.find_first_not_of(" \t");
        if (b == std::string_view::npos) return std::nullopt;
        line.remove_prefix(b);
        std::string_view token = line.substr(0, line.find_first_of(" \t\r"));
        uint64_t kb = 0;
        auto res = std::from_chars(token.data(), token.data() + token.size(), kb);
        // The whole token must be a number. "12x45" stops at the x and is refused, and so is "-5",
        // since an unsigned parse takes no minus sign.
        if (res.ec != std::errc{} || res.ptr != token.data() + token.size()) return std::nullopt;
        // Tested before the multiplication, which would otherwise wrap around.
        if (kb > UINT64_MAX / 1024) return std::nullopt;
        return kb * 1024;
    }
    return std::nullopt;
}

std::optional<uint64_t> process_rss_bytes() {
    std::FILE* f = std::fopen("/proc/self/status", "re");
    if (!f) return std::nullopt;
    std::string text;
    char buf[4096];
    size_t n;
    // Reads until the end, since a /proc file does not report its size beforehand. The limit of 1
    // MiB bounds the loop.
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() < (1u << 20))
        text.append(buf, n);
    std::fclose(f);
    return parse_vmrss_bytes(text);
}

std::optional<Duration> process_cpu_time() {
    rusage ru{};
    if (getrusage(RUSAGE_SELF, &ru) != 0) return std::nullopt;
    auto part = [](const timeval& tv) -> std::optional<Duration> {
        // A negative part would become a huge value in the unsigned casts below, so it makes the
        // whole reading empty.
        if (tv.tv_sec < 0 || tv.tv_usec < 0) return std::nullopt;
        return Duration::from_secs(static_cast<uint64_t>(tv.tv_sec)) +
               Duration::from_micros(static_cast<uint64_t>(tv.tv_usec));
    };
    auto user = part(ru.ru_utime);
    auto sys = part(ru.ru_stime);
    if (!user || !sys) return std::nullopt;
    return *user + *sys;
}

void log_memory_sample() {
    MemorySample s;
    s.uptime_s = perf::boot_elapsed_secs();
    s.heap = alloc_telemetry::heap_snapshot();
    s.rss_bytes = process_rss_bytes();
    // The two instants enclose the CPU reading and tell the capture hook when it was taken. Work
    // put between them would widen that range.
    Instant before = Instant::now();
    s.process_cpu = process_cpu_time();
    Instant after = Instant::now();
    if (s.process_cpu) {
        if (perf::CaptureHooks* c = perf::process_perf().capture())
            c->cpu_sample(*s.process_cpu, before, after);
    }
    if (const auto* dev = device_cell().get()) s.gpu = (*dev)->resource_counters();
    VLOG_INFO(LOG_TARGET, "{}", format_memory_sample(s));
}

bool spawn_memory_telemetry() {
    return spawn_memory_telemetry(perf::enabled(), sample_interval());
}

bool spawn_memory_telemetry(bool perf_enabled, Duration interval) {
    if (!perf_enabled) return false;
    // The interval is captured by value because the thread outlives this call. The first sample
    // comes before the first sleep, so even a long interval yields a line at once.
    auto thread = spawn_named("memory-telemetry", [interval] {
        log_memory_sample();
        for (;;) {
            sleep_monotonic(interval);
            log_memory_sample();
        }
    });
    if (!thread) {
        VLOG_WARN(LOG_TARGET, "failed to spawn memory telemetry thread: {}",
                  thread.error().to_string());
        return false;
    }
    // Nothing joins or stops the thread, so whatever it reads must last until the process exits.
    thread->detach("samples memory until the process exits");
    return true;
}

}  // namespace vantrel::base::perf::memory_telemetry
