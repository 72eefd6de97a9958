#pragma once
// Sends the GUI toolkit's and GLib's own messages through the process logger.

namespace vantrel::entry {

// Call once, after the process logger is installed and before Qt or GLib run.
void route_toolkit_messages();

}  // namespace vantrel::entry
