#pragma once
// The one-picture decoder of HAP files for places that need a CPU picture
// (thumbnails, previews) after the ordinary decoder failed: it takes the
// first packet, decodes it on the CPU and presents that picture.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "media/video/decoder.h"
#include "media/video/single_frame_decoder.h"

namespace vantrel::media::video::hap {

class HapSoftwareFrameDecoder final : public SingleFrameDecoder {
  public:
    using SingleFrameDecoder::SingleFrameDecoder;
    std::optional<VideoDebugInfo> debug_info() const override;
};

// Whether a file is a HAP variant only native upload can show; none otherwise.
using NativeOnlyHapProbe = std::function<std::optional<std::string>(std::string_view)>;

// The ordinary decoder's error comes back unchanged for files that are not
// HAP R or HAP HDR.
base::Result<std::unique_ptr<VideoDecoderBackend>> open_rgba_fallback(
    std::string_view path, const base::Error& ordinary_error, const NativeOnlyHapProbe& probe = {});

// The first picture of a HAP file of any variant, decoded on the CPU, for
// thumbnails where no ordinary decoder takes the file (GStreamer's demuxer
// hands HAP on as a fourcc no decoder accepts). Files that are not HAP get
// the ordinary error back unchanged.
base::Result<std::unique_ptr<VideoDecoderBackend>> open_first_picture(
    std::string_view path, const base::Error& ordinary_error);

}  // namespace vantrel::media::video::hap
