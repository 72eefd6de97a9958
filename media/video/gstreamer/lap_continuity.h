#pragma once
// Gapless laps at the clip's pace. After a non-flushing segment seek back to
// the start, demuxers open the new lap's segment at the running time of the
// last frame's start, not its end: the new lap's first frame would replace the
// last frame at once, every lap would be a frame short and a loop would drift
// from the tempo by a frame per lap. A probe on the sink's pad moves such a
// segment's base to the end of the last buffer already received, so the last
// frame is held for its duration. Flushes start afresh.

typedef struct _GstElement GstElement;

namespace vantrel::media::video::gstreamer {

// Installs the probe on `sink`'s "sink" pad; false when it has none.
bool keep_lap_running_time_continuous(GstElement* sink);

}  // namespace vantrel::media::video::gstreamer
