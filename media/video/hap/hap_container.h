#pragma once
// What the QuickTime container says about a HAP track that GStreamer's demuxer
// does not pass on: the track's fourcc and its colour tags, read with
// libavformat (file protocol and QuickTime formats only).

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "media/video/color.h"
#include "media/video/hap_format.h"

namespace vantrel::media::video::hap {

struct HapContainerInfo {
    HapCodecTag codec = HapCodecTag::NotHap;
    std::string fourcc;
    uint32_t width = 0;
    uint32_t height = 0;
    // HLG or PQ when the track is tagged BT.2020 with one of them.
    std::optional<VideoColorTransfer> transfer;
};

// The first video track's description; an error when the file cannot be opened
// as QuickTime or has no video track.
base::Result<HapContainerInfo> read_hap_container_info(std::string_view path);

// The reason a file plays only through native upload (HAP R and HAP HDR have no
// ordinary software decoder); none for other files.
std::optional<std::string> native_only_hap_reason(std::string_view path);

}  // namespace vantrel::media::video::hap
