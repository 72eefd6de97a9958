#pragma once
// A camera captured by a GStreamer pipeline that ends in an RGBA appsink: the
// start-up with its cancellation points and its failure classes (a camera
// that is busy or gone is "no sender", not a fault), the capture mode within
// 1920x1080, the sample checks, and the capture loop that publishes frames
// into the state every receiver of the camera shares.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "media/gst/gst_ref.h"
#include "media/live/camera/camera_target.h"
#include "media/video/frame.h"
#include "media/video/live_delivery.h"
#include "media/video/shared_bytes.h"

typedef struct _GstCaps GstCaps;
typedef struct _GstSample GstSample;
typedef struct _GstElement GstElement;
typedef struct _GstBus GstBus;

namespace vantrel::media::live::camera {

inline constexpr int32_t CAMERA_MODE_MAX_WIDTH = 1920;
inline constexpr int32_t CAMERA_MODE_MAX_HEIGHT = 1080;
inline constexpr base::Duration CAMERA_POLL_INTERVAL = base::Duration::from_millis(16);
inline constexpr base::Duration CAMERA_FIRST_FRAME_LIMIT = base::Duration::from_secs(2);
inline constexpr base::Duration CAMERA_MALFORMED_LIMIT = base::Duration::from_secs(2);

// "camera target {} not found: {}": busy, gone or unreachable, or a start-up
// that was cancelled. The connect of a layer treats it as "no sender".
base::Error camera_no_sender_error(std::string_view target, std::string_view detail);
bool camera_error_is_no_sender(const base::Error& error);
base::Error camera_startup_cancelled_error(std::string_view target);

struct Fraction {
    int32_t num = 0;
    int32_t den = 1;
    bool operator==(const Fraction&) const = default;
};

struct CameraMode {
    std::string caps;  // one structure, as GStreamer writes it
    std::optional<Fraction> rate;
    int32_t width = 0;
    int32_t height = 0;
    bool jpeg = false;
    std::string display() const;
};

// The best candidate: largest area (or smallest when `smallest`), a known
// rate, the higher rate, raw before JPEG, else the later one.
std::optional<size_t> best_camera_mode(const std::vector<CameraMode>& modes, bool smallest);
// The mode a device with these caps is locked to, if any ranks.
std::optional<CameraMode> choose_camera_mode(GstCaps* device_caps);

struct CameraFrame {
    video::SharedBytes pixels;
    uint32_t width = 0;
    uint32_t height = 0;
    Fraction rate;
};
// The checks a sample must pass, in order, and its rows packed tightly.
base::Result<CameraFrame> camera_frame_from_rgba_sample(GstSample* sample,
                                                        const video::FramePlanePool& pool);

// A sample's size and rate once its rows are written where they go.
struct CameraFrameShape {
    uint32_t width = 0;
    uint32_t height = 0;
    Fraction rate;
};
// Room for the `bytes` of one frame's tight rows; none when there is none now
// (the sample is then skipped, as a full sink drops one).
using CameraFrameStorage = std::function<std::optional<std::span<uint8_t>>(size_t bytes)>;
// The same checks, with the rows written opaque and tight into `storage`:
// none in the result when the storage had no room.
base::Result<std::optional<CameraFrameShape>> copy_rgba_sample(GstSample* sample,
                                                               const CameraFrameStorage& storage);

// An end of the capture as the pipeline reported it.
struct CameraTerminal {
    bool eos = false;
    bool no_sender = false;
    std::string detail;
};
// Logs each end as the capture loop reports it; true when there was one.
// `fault` gets the detail of the first error that is not the camera going away.
bool report_camera_terminals(const std::vector<CameraTerminal>& ends, std::string* fault);

// The parsed pipeline with the source's value set on its element (a new
// reference), or why it could not be made.
base::Result<GstElement*> parse_camera_pipeline(const CameraPipelineLine& line,
                                                std::string_view target);

// What the capture loop reads frames from: a pipeline in this process, or
// one in a capture process of its own.
class CameraFrameSource {
  public:
    virtual ~CameraFrameSource() = default;
    // True when an error or end of stream was found (each is logged);
    // `fault` gets the detail of an error that is not the camera going away.
    virtual bool drain_terminal_bus_messages(std::string* fault = nullptr) = 0;
    // One sample within `timeout`, converted; none when no sample came.
    virtual std::optional<base::Result<CameraFrame>> pull(base::Duration timeout) = 0;
};

// An opened capture pipeline; dropping it stops the pipeline.
class GstreamerCameraFrameSource final : public CameraFrameSource {
  public:
    // The launch line for the target key; `launch_override` replaces it (tests
    // feed a test source through the same start-up).
    static base::Result<std::unique_ptr<GstreamerCameraFrameSource>> open_target(
        const std::string& target, const std::atomic<bool>& cancel,
        const std::optional<std::string>& launch_override = std::nullopt);
    ~GstreamerCameraFrameSource() override;
    GstreamerCameraFrameSource(const GstreamerCameraFrameSource&) = delete;
    GstreamerCameraFrameSource& operator=(const GstreamerCameraFrameSource&) = delete;

    bool drain_terminal_bus_messages(std::string* fault = nullptr) override;
    std::optional<base::Result<CameraFrame>> pull(base::Duration timeout) override;
    // The ends the bus holds now, unlogged.
    std::vector<CameraTerminal> take_terminal_bus_messages();
    // One sample within `timeout`, its rows written into `storage`.
    std::optional<base::Result<std::optional<CameraFrameShape>>> pull_into(
        base::Duration timeout, const CameraFrameStorage& storage);

  private:
    GstreamerCameraFrameSource() = default;
    gst::GstRef<GstElement> pipeline_;
    gst::GstRef<GstElement> sink_;
    gst::GstRef<GstBus> bus_;
    video::FramePlanePool pool_;
};

// What the capture thread publishes: the frame every receiver of one camera reads.
struct LivePreviewFrame {
    video::VideoFrame frame;
    Fraction rate;
};
using CameraSharedState = video::SharedLiveFrameState<LivePreviewFrame>;
// The frame the capture thread publishes as its `sequence`th: rows of width × 4
// bytes back to back, cut to their length (packed again when they are not),
// or why it cannot be made.
base::Result<LivePreviewFrame> live_preview_frame(CameraFrame f, uint64_t sequence,
                                                  const video::FramePlanePool& pool);
video::VideoSnapshotPayload shown_payload(const LivePreviewFrame& f);

using CameraSourceOpener = std::function<base::Result<std::unique_ptr<CameraFrameSource>>(
    const std::string& target, const std::atomic<bool>& cancel)>;

// GStreamer ready for capture; nothing to do once it is. Its first use may
// rebuild the plugin registry, which can take far longer than a camera's start-up.
base::Result<void> init_gstreamer_for_camera_capture();

// The capture thread's body after it was given its inputs: start-up, then the
// loop; `started` is told the start-up result once. Returns when the loop ends.
void run_camera_capture_thread(const std::string& target, const CameraSourceOpener& open,
                               std::shared_ptr<CameraSharedState> shared,
                               std::shared_ptr<std::atomic<bool>> stop,
                               const std::function<bool(base::Result<void>)>& started,
                               void (*wake)());

}  // namespace vantrel::media::live::camera
