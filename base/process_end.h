#pragma once
// A thread the exit could not stop within its bound (a render thread inside a
// frame that never returned, a preparation stuck in a decoder) may still use
// what the process's static destructors and the libraries' exit handlers
// destroy: the renderer's staging service, the shader compiler's own state.
// Once one is noted, the process ends without running them.

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::base {

// Says that `what` runs on past the exit (the first one noted is kept).
void note_left_running_at_exit(std::string_view what);
// The first thread noted, when one was.
std::optional<std::string> left_running_at_exit();

}  // namespace vantrel::base
