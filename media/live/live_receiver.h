#pragma once
// What every live receiver (camera, NDI, DMA-BUF socket) does with the
// transport a layer drives its decoder by: a live source has no timeline, so
// play, pause, seeking and looping change nothing and never fail.

#include "base/error.h"
#include "base/time.h"
#include "media/video/decoder.h"

namespace vantrel::media::video {

class LiveReceiverBackend : public VideoDecoderBackend {
  public:
    void set_loop_enabled(bool) override {}
    base::Result<void> play() override { return {}; }
    base::Result<void> pause() override { return {}; }
    base::Result<void> seek(base::Duration, bool) override { return {}; }
};

}  // namespace vantrel::media::video
