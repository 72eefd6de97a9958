#pragma once
// A test's copy of a capture record, taken under the record's lock as the
// telemetry's own writers take it. Only tests copy the record, so the copy is
// built here, on the test side.

#include "base/perf/capture.h"

namespace vantrel::base::perf::capture {

struct CaptureSamplesCopy {
    static CaptureSamples of(CaptureTelemetry& telemetry) {
        auto locked = telemetry.lock();
        return *locked.samples;
    }
};

inline CaptureSamples samples_of(CaptureTelemetry& telemetry) {
    return CaptureSamplesCopy::of(telemetry);
}

}  // namespace vantrel::base::perf::capture
