#pragma once
// The window inside which timed operations are admitted. It doubles as the
// benchmark window of the telemetry: spans and GPU resource operations outside a
// bounded window, or inside a closed one, are not counted.

#include <variant>

#include "base/time.h"

namespace vantrel::base::perf {

struct RecordingUnbounded {
    bool operator==(const RecordingUnbounded&) const = default;
};
struct RecordingClosed {
    bool operator==(const RecordingClosed&) const = default;
};
struct RecordingBounded {
    Instant start;
    Instant end;
    bool operator==(const RecordingBounded&) const = default;
};

using RecordingWindow = std::variant<RecordingUnbounded, RecordingClosed, RecordingBounded>;

// False when started lies after ended; a bounded window admits only operations
// that start at or after its start and end before its end.
inline bool admits(const RecordingWindow& window, Instant started, Instant ended) {
    if (started > ended) return false;
    if (std::holds_alternative<RecordingUnbounded>(window)) return true;
    if (const auto* b = std::get_if<RecordingBounded>(&window)) {
        return started >= b->start && ended < b->end;
    }
    return false;
}

}  // namespace vantrel::base::perf
