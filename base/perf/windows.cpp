/*
 * Splits the spans of a fixed set of keys into one-second buckets counted from the domain's
 * origin, and turns them into log records. `observe` places a span by its end time; `advance`
 * closes the buckets before that second, writing empty seconds too, so a valid key has no gaps.
 * `finish` closes what is left, once. A key whose data cannot be placed or summed is marked
 * invalid, yields one invalid record and nothing after it.
 */
#include "base/perf/windows.h"

#include <fmt/format.h>
#include <charconv>
#include <cmath>

#include "base/log.h"

namespace vantrel::base::perf {

namespace {
double millis(Duration d) {
    return (static_cast<double>(d.as_secs()) + d.subsec_nanos() / 1e9) * 1000.0;
}

WindowSecondRecord second_record(const Bucket& b, std::string_view key, bool windowed,
                                 bool complete, uint64_t duration_ms) {
    return WindowSecondRecord{windowed, complete,      b.index,         duration_ms,
                              b.count,  millis(b.max), millis(b.total), key};
}
}  // namespace

// Both overflow checks come before the first write, so a refused sample leaves the bucket as it
// was.
bool Bucket::add(Duration duration) {
    if (count == UINT64_MAX) return false;
    auto sum = total.checked_add(duration);
    if (!sum) return false;
    count += 1;
    total = *sum;
    if (duration > max) max = duration;
    return true;
}

std::string shortest_decimal(double value) {
    if (!std::isfinite(value)) return fmt::format("{}", value);
    // Fixed notation can be long: the largest double has 309 digits and the smallest needs over
    // 320 places after the point, which 400 characters hold.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return std::string(buf, res.ptr);
}

std::string WindowRecord::line() const {
    if (const auto* inv = std::get_if<WindowInvalidRecord>(&value_)) {
        return fmt::format("perf_window key={} invalid=true", inv->key);
    }
    const auto& r = std::get<WindowSecondRecord>(value_);
    return fmt::format(
        "perf_window key={} scope={} index={} duration_ms={} count={} max_ms={} total_ms={} "
        "complete={}",
        r.key, r.windowed ? "benchmark" : "process", r.index, r.duration_ms, r.count,
        shortest_decimal(r.max_ms), shortest_decimal(r.total_ms), r.complete ? "true" : "false");
}

void WindowRecord::log() const {
    if (log::enabled(log::Level::Info, WINDOWS_LOG_TARGET)) {
        log::write(log::Level::Info, WINDOWS_LOG_TARGET, line());
    }
}

void KeyWindows::invalidate(Window& window, std::string_view key,
                            std::vector<WindowRecord>& records) {
    // This early return keeps the invalid record to one per key, however many later spans fail.
    if (window.invalid) return;
    window.invalid = true;
    records.emplace_back(WindowInvalidRecord{key});
}

void KeyWindows::invalidate_all(std::vector<WindowRecord>& records) {
    for (size_t i = 0; i < KEYS.size(); ++i) invalidate(windows_[i], KEYS[i], records);
}

// Returns true when the window's bucket is the one for `second`. Going from bucket 2 to second 5
// writes bucket 2 with its samples, then empty records for 3 and 4, and opens an empty 5.
bool KeyWindows::advance(Window& window, std::string_view key, bool windowed, uint64_t second,
                         std::vector<WindowRecord>& records) {
    if (window.invalid) return false;
    Bucket& b = window.bucket;
    // Every window counts from second 0 of its domain, a key's first span
    // included: one first seen 65 s or more after the origin would leave its
    // record with a gap nobody measured, so it is invalid for good.
    if (second < b.index || second - b.index > MAX_GAP_SECS) {
        invalidate(window, key, records);
        return false;
    }
    if (second == b.index) return true;
    records.emplace_back(second_record(b, key, windowed, true, 1000));
    for (uint64_t s = b.index + 1; s < second; ++s) {
        records.emplace_back(second_record(Bucket{s, 0, {}, {}}, key, windowed, true, 1000));
    }
    b = Bucket{second, 0, {}, {}};
    return true;
}

void KeyWindows::observe(std::string_view key, const WindowDomain& domain, Instant started,
                         Instant ended, std::vector<WindowRecord>& records) {
    size_t i = 0;
    while (i < KEYS.size() && KEYS[i] != key) ++i;
    if (i == KEYS.size()) return;
    // The first span with a known key fixes the domain for all keys; a later span with a different
    // one invalidates them all, since the indexes would no longer share an origin.
    if (!domain_) domain_ = domain;
    if (*domain_ != domain || (domain_->end && *domain_->end <= domain_->origin)) {
        invalidate_all(records);
        return;
    }
    // A span the domain does not admit is ignored and spoils nothing.
    if (!domain_->admits(started, ended)) return;
    Window& w = windows_[i];
    // Ends must not go backwards within a key, because earlier buckets may already be written out.
    // Equal ends are accepted.
    if (finished_ || (w.last_end && *w.last_end > ended)) {
        invalidate(w, KEYS[i], records);
        return;
    }
    uint64_t second = ended.saturating_duration_since(domain_->origin).as_secs();
    if (!advance(w, KEYS[i], domain_->windowed, second, records)) return;
    if (w.bucket.add(ended.saturating_duration_since(started))) {
        w.last_end = ended;
    } else {
        invalidate(w, KEYS[i], records);
    }
}

std::vector<WindowRecord> KeyWindows::finish(Instant now) {
    std::vector<WindowRecord> records;
    if (finished_) return records;
    finished_ = true;
    // Without an observed span there is no origin to count from, so nothing is written. Once a
    // domain exists, keys that had no span get records as well.
    if (!domain_) return records;
    Instant end = now;
    // Time after the domain's end is not reported: a 10 s domain finished late still stops at
    // second 10.
    if (domain_->end && *domain_->end < end) end = *domain_->end;
    if (end < domain_->origin) {
        invalidate_all(records);
        return records;
    }
    for (size_t i = 0; i < KEYS.size(); ++i) {
        Window& w = windows_[i];
        if (w.last_end && *w.last_end > end) {
            invalidate(w, KEYS[i], records);
            continue;
        }
        Duration elapsed = end.saturating_duration_since(domain_->origin);
        // For 2.5 s elapsed this writes seconds 0 and 1 as complete; the rest becomes a 500 ms
        // record with `complete` false.
        if (!advance(w, KEYS[i], domain_->windowed, elapsed.as_secs(), records)) continue;
        uint32_t sub = elapsed.subsec_nanos();
        if (sub == 0) {
            // The bucket of a whole-second finish has not begun; a sample in it
            // ended exactly at the finish and cannot be placed.
            if (w.bucket.count != 0) invalidate(w, KEYS[i], records);
            continue;
        }
        // Rounds up, so 1 ns left over gives 1 ms and not 0. The last fraction of a second would
        // round to 1000, which is kept for complete seconds, hence the cap at 999.
        uint64_t ms = (static_cast<uint64_t>(sub) + 999'999) / 1'000'000;
        if (ms > 999) ms = 999;
        records.emplace_back(second_record(w.bucket, KEYS[i], domain_->windowed, false, ms));
    }
    return records;
}

}  // namespace vantrel::base::perf
