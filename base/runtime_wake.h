#pragma once
// The one way lower layers ask the GUI loop to run an update soon. Safe from any
// thread, including real-time MIDI and audio callbacks: no lock, no allocation.

namespace vantrel::base::runtime_wake {

using WakeFn = void (*)();

// The first registration wins; every registration then calls the stored function
// once, so a wake asked for before it is not lost.
void register_wake(WakeFn fn);
void wake();
bool is_registered();

}  // namespace vantrel::base::runtime_wake
