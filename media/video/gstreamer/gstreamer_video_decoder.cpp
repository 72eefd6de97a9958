// Construction and teardown; the other concerns have files of their own.
#include "media/video/gstreamer/gstreamer_video_decoder.h"
#include "media/gst/gst_ref.h"

#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <thread>

#include "base/debug_format.h"
#include "base/log.h"
#include "base/perf/perf.h"
#include "media/video/gstreamer/gstreamer_video_decoder_detail.h"
#include "media/video/gstreamer/lap_continuity.h"
#include "media/video/gstreamer/playback_evidence.h"

namespace vantrel::media::video::gstreamer {

// Takes the parts by value and moves them out, so the caller's handles are given up. Members
// initialise in the header's declaration order, not in the order of this list.
GstreamerVideoDecoder::GstreamerVideoDecoder(Parts parts)
    : path_(std::move(parts.path)),
      duration_(parts.duration),
      handoff_(std::move(parts.handoff)),
      bus_(std::move(parts.bus)),
      pipeline_(std::move(parts.pipeline)),
      operation_lock_(std::move(parts.operation_lock)),
      playing_(std::move(parts.playing)),
      segment_playback_(std::move(parts.segment_playback)),
      worker_(std::move(parts.worker)),
      playback_id_(parts.playback_id),
      purpose_(parts.purpose),
      output_format_(parts.output_format),
      orientation_(parts.orientation),
      thumbnail_source_size_(parts.thumbnail_source_size),
      installed_decoders_(std::move(parts.installed_decoders)),
      clock_(parts.clock ? parts.clock : &base::SystemClock::instance()) {
    if (handoff_) handoff_->set_progress_signal(progress_);
    if (worker_) worker_->set_progress_signal(progress_);
    // gst_bin_get_by_name returns a new reference; adopt takes it over without adding another, so
    // it is dropped at the end of this block. A bin with no element named "sink" is left as it is.
    if (pipeline_ && GST_IS_BIN(pipeline_.get())) {
        auto sink =
            gst::GstRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(pipeline_.get()), "sink"));
        if (sink) keep_lap_running_time_continuous(sink.get());
    }
}

GstreamerVideoDecoder::~GstreamerVideoDecoder() {
    GstElement* pipeline = pipeline_.get();
    if (worker_) {
        auto lock = operation_lock_;
        // The callback captures the pipeline as a raw pointer, which pipeline_ keeps alive until
        // its reset below, and its own share of the operation lock.
        worker_->settle_before_teardown([pipeline, lock] {
            teardown_pipeline_after_seek_worker_revocation(pipeline, *lock, "decoder drop");
        });
    } else {
        // Without a worker nothing else runs pipeline operations here, so the teardown is called
        // directly.
        teardown_pipeline(pipeline, "decoder drop");
    }
    // Then the members, in this order: the bus relay detaches before the
    // pipeline reference goes.
    path_.clear();
    // Implicit destruction runs in reverse declaration order and would release pipeline_ before
    // bus_; these explicit resets turn that round.
    handoff_.reset();
    bus_.reset();
    pipeline_.reset();
    operation_lock_.reset();
    worker_.reset();
    playing_.reset();
    lifecycle_ = {};
    terminal_failure_.reset();
    segment_playback_.reset();
}

std::pair<int, int> GstreamerVideoDecoder::query_state() const {
    GstState current = GST_STATE_NULL, pending = GST_STATE_VOID_PENDING;
    // A zero timeout returns at once, even in the middle of a state change; pending is then the
    // state being headed for.
    gst_element_get_state(pipeline_.get(), &current, &pending, 0);
    return {current, pending};
}

}  // namespace vantrel::media::video::gstreamer
