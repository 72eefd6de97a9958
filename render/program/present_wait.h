#pragma once
// The output window's wait for its first present. It counts only the render
// thread's idle time after a try of the window ended with nothing presented:
// a machine slow to draw (a software device compiling its programs for
// seconds inside the first frame) keeps the thread busy and has refused
// nothing, while a window that cannot show (never drawable, a swapchain that
// will not begin or take the frame) leaves the thread idle between its tries.

#include <cstdint>
#include <optional>

#include "base/time.h"

namespace vantrel::render::program {

// A new wait for the output feedback of `generation`, which the render
// thread's reports below go to from now on.
void arm_present_wait(uint64_t generation);

// The render thread's reports. A present of the output's own window ends the
// wait (record_output_surface_presented, render_feedback.h).
void record_output_surface_unpresented();
void record_renderer_busy(base::Instant now);
void record_renderer_idle(base::Instant now);

// The loop's reads, for the armed generation (zero and none for any other).
base::Duration present_wait_at(uint64_t generation, base::Instant now);
// When the wait reaches `limit` should the thread stay idle; none before a try
// ended unpresented, after a present, or while the thread is busy (its next
// idle wakes the loop to ask again).
std::optional<base::Instant> present_wait_deadline(uint64_t generation, base::Duration limit);

}  // namespace vantrel::render::program
