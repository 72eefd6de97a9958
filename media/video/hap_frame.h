#pragma once
// One parsed HAP frame. Copies share their texture bytes and their staging cell,
// so a frame can be handed to several threads without copying textures.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "base/time.h"
#include "media/video/color.h"
#include "media/video/frame.h"
#include "media/video/hap_format.h"
#include "media/video/shared_bytes.h"

namespace vantrel::media::video::hap {

struct HapTexturePlane {
    SharedBytes bytes;
    HapTextureFormat format = HapTextureFormat::RgbDxt1;
};

// Where the staging ring records the GPU buffers holding the planes; shared by
// every copy of the payload. Its contents belong to the staging ring.
struct HapStagingRecord {
    virtual ~HapStagingRecord() = default;
};
struct HapStagedPlanes {
    struct Cell {
        std::mutex mutex;
        std::shared_ptr<HapStagingRecord> record;
    };
    std::shared_ptr<Cell> cell = std::make_shared<Cell>();
};

struct HapTexturePayload {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t coded_width = 0;
    uint32_t coded_height = 0;
    std::vector<HapTexturePlane> planes;
    HapStagedPlanes staged;
};

struct HapFrame {
    std::optional<FramePublication> publication;
    HapTexturePayload payload;
    base::Duration pts;
    uint64_t identity = 0;
    VideoColorTransfer color_transfer;
    bool benchmark = false;
};

// Process-wide, starts at 1.
uint64_t next_hap_frame_identity();

// Same identity, publication, transfer, flag, bytes and staging cell; new pts.
HapFrame hap_frame_with_pts(const HapFrame& frame, base::Duration pts);

}  // namespace vantrel::media::video::hap
