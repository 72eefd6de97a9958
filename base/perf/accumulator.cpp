/*
 * Gathers timing figures per key and turns them into summaries and log lines. Recording calls
 * reach their entry through slot(), which wakes a key for the current window; drain_summary()
 * copies the live entries out, marks them idle and starts the next window at the same instant. The
 * formatting functions work only on the drained summary, so they need nothing from the
 * accumulator. There is no locking here, so callers sharing one accumulator between threads must
 * serialise their calls.
 */
#include "base/perf/accumulator.h"

#include <fmt/format.h>
#include <algorithm>
#include <array>

namespace vantrel::base::perf {

namespace {
unsigned __int128 nanos_between(Instant later, Instant earlier) {
    return later.saturating_duration_since(earlier).as_nanos();
}

// fmt prints 128-bit integers, but through a helper the intent stays visible.
std::string u128(unsigned __int128 v) {
    // This branch also covers zero, so the loop below starts with a nonzero value and writes at
    // least one digit.
    if (v <= UINT64_MAX) return fmt::format("{}", static_cast<uint64_t>(v));
    // The largest 128-bit value has 39 decimal digits. They come out lowest first, so the buffer
    // is filled from its end backwards.
    char buf[40];
    char* p = buf + sizeof buf;
    while (v != 0) {
        *--p = static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    }
    return std::string(p, buf + sizeof buf);
}
}  // namespace

Duration PerfSampleStats::avg() const {
    // Without this check an empty entry would divide by zero.
    if (count == 0) return Duration::zero();
    return Duration::from_secs_f64_saturating(total.as_secs_f64() / static_cast<double>(count));
}

PerfAccumulator::PerfAccumulator(Instant now, Instant boot, unsigned __int128 instance_ns,
                                 uint32_t pid)
    : window_start_(now), last_drain_(now), boot_(boot), instance_ns_(instance_ns), pid_(pid) {}

PerfAccumulator::Slot& PerfAccumulator::slot(std::string_view key) {
    Slot& s = stats_[key];
    // A key that was drained still holds its old figures; they are cleared here on its first use
    // in the new window, and live_ counts the key once.
    if (!s.live) {
        s.live = true;
        s.stats = {};
        ++live_;
    }
    return s;
}

void PerfAccumulator::record_count(std::string_view key, Duration duration, uint64_t count) {
    PerfSampleStats& st = slot(key).stats;
    st.count += count;
    st.total = st.total + duration;
    if (duration > st.max) st.max = duration;
}

void PerfAccumulator::merge_stats(std::string_view key, const PerfSampleStats& batch) {
    // Returning before slot() keeps an empty batch from making the key live and adding a
    // zero-count line to the next summary.
    if (batch.count == 0) return;
    PerfSampleStats& st = slot(key).stats;
    // The room left is tested before adding, so the count stops at UINT64_MAX instead of wrapping
    // to a small number.
    st.count = st.count > UINT64_MAX - batch.count ? UINT64_MAX : st.count + batch.count;
    st.total = st.total.saturating_add(batch.total);
    st.max = std::max(st.max, batch.max);
}

std::optional<PerfSampleStats> PerfAccumulator::stats(std::string_view key) const {
    auto it = stats_.find(key);
    if (it == stats_.end() || !it->second.live) return std::nullopt;
    return it->second.stats;
}

PerfSummary PerfAccumulator::drain_summary(Instant now) {
    PerfSummary s;
    s.instance_ns = instance_ns_;
    s.start_ns = nanos_between(window_start_, boot_);
    s.end_ns = nanos_between(now, boot_);
    // The first drain carries 1, the next 2; after UINT64_MAX has been used the optional empties
    // and does not restart.
    s.sequence = next_sequence_.value_or(0);
    if (next_sequence_) {
        next_sequence_ = *next_sequence_ == UINT64_MAX
                             ? std::nullopt
                             : std::optional<uint64_t>(*next_sequence_ + 1);
    }
    s.entries.reserve(live_);
    for (auto& [key, slot] : stats_) {
        if (!slot.live) continue;
        s.entries.emplace_back(key, slot.stats);
        slot.live = false;
    }
    live_ = 0;
    // An unordered_map has no fixed iteration order, so sorting is what makes the order
    // repeatable. Keys are unique, hence no ties.
    std::sort(s.entries.begin(), s.entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    window_start_ = now;
    last_drain_ = now;
    s.pid = pid_;
    return s;
}

double duration_millis(Duration d) {
    return (static_cast<double>(d.as_secs()) + d.subsec_nanos() / 1e9) * 1000.0;
}

std::string format_perf_entry(std::string_view key, const PerfSampleStats& st) {
    return fmt::format("perf {}: count={}, avg={:.2f}ms, max={:.2f}ms, total={:.2f}ms", key,
                       st.count, duration_millis(st.avg()), duration_millis(st.max),
                       duration_millis(st.total));
}

std::vector<std::string> format_summary_lines(const PerfSummary& s, std::string_view cause) {
    auto header = [&](size_t item, size_t items) {
        return fmt::format(
            "perf_collection version=1 pid={} instance_ns={} sequence={} start_ns={} end_ns={} "
            "cause={} item={} items={}",
            s.pid, u128(s.instance_ns), s.sequence, u128(s.start_ns), u128(s.end_ns), cause, item,
            items);
    };
    std::vector<std::string> lines;
    // An empty summary still yields a line, with item=0 items=0; three entries yield items 1 to 3,
    // each with items=3.
    if (s.entries.empty()) {
        lines.push_back(header(0, 0));
        return lines;
    }
    lines.reserve(s.entries.size());
    for (size_t i = 0; i < s.entries.size(); ++i) {
        lines.push_back(header(i + 1, s.entries.size()) + " " +
                        format_perf_entry(s.entries[i].first, s.entries[i].second));
    }
    return lines;
}

bool native_hap_metric_key(std::string_view key) {
    static constexpr std::array<std::string_view, 13> EXACT = {
        "gpu.hap_staging.v2.map_failed",
        "gpu.hap_staging.v2.slot_created",
        "gpu.hap_staging.v2.slot_evicted",
        "iced_shader.hap_staging.v2.submit",
        "iced_shader.texture_write.hap.staged_copy.v2",
        "video.native_hap.staging.v2.memcpy",
        "video.native_hap.staging.v2.enabled",
        "video.native_hap.staging.v2.disabled",
        "video.native_hap.staging.v2.fallback.no_slot",
        "video.native_hap.staging.v2.fallback.queue_full",
        "video.native_hap.staging.v2.fallback.unaligned_rows",
        "video.native_hap.staging.v2.completion.v1.complete",
        "video.native_hap.staging.v2.completion.v1.incomplete",
    };
    static constexpr std::array<std::string_view, 5> PREFIXES = {
        "native_hap.benchmark.", "video.gstreamer.native_hap.", "video.libav.native_hap.",
        "video.native_hap.", "runtime_sync.native_hap."};
    // The "gpu." and "iced_shader." names match none of the prefixes and so depend on this exact
    // list.
    for (auto k : EXACT)
        if (k == key) return true;
    for (auto p : PREFIXES)
        if (key.starts_with(p)) return true;
    return false;
}

}  // namespace vantrel::base::perf
