#pragma once
// Metric recorders every subsystem reports through, with dotted keys
// ("frame.render.shader", "video.gstreamer.seek.total"). Each is a single flag
// test when performance logging is off.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "base/time.h"

namespace vantrel::base::perf {

void record_event(std::string_view key);
void record_event_count(std::string_view key, uint64_t count);
void record_duration(std::string_view key, Duration duration);
void record_duration_count(std::string_view key, Duration total, uint64_t count);
void record_sample_count(std::string_view key, Duration duration, uint64_t count);
void record_timed_span(std::string_view key, Instant started, Instant ended,
                       std::optional<std::string_view> extra_key = std::nullopt,
                       std::optional<std::pair<std::string_view, uint64_t>> subset = std::nullopt);
void boot_milestone(std::string_view label);

}  // namespace vantrel::base::perf
