#include "base/perf/perf.h"

// Recorders accept samples before the accumulator exists; until it is built they
// drop them.
namespace vantrel::base::perf {

void record_event(std::string_view) {}
void record_event_count(std::string_view, uint64_t) {}
void record_duration(std::string_view, Duration) {}
void record_duration_count(std::string_view, Duration, uint64_t) {}
void record_sample_count(std::string_view, Duration, uint64_t) {}
void record_timed_span(std::string_view, Instant, Instant, std::optional<std::string_view>,
                       std::optional<std::pair<std::string_view, uint64_t>>) {}
void boot_milestone(std::string_view) {}

}  // namespace vantrel::base::perf
