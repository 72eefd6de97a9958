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
#include "media/video/hap/hap_format.h"

namespace vantrel::media::video::hap {

// Immutable shared bytes: a slice of storage kept alive by `owner` (a mapped
// packet, a pooled buffer). Copying shares the storage.
class HapBytes {
public:
    HapBytes() = default;
    HapBytes(std::shared_ptr<const void> owner, const uint8_t* data, size_t size)
        : owner_(std::move(owner)), data_(data), size_(size) {}
    static HapBytes copy_of(std::span<const uint8_t> bytes);

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    std::span<const uint8_t> span() const { return {data_, size_}; }
    // A sub-range sharing the same storage; the range must lie inside.
    HapBytes slice(size_t start, size_t end) const {
        return HapBytes(owner_, data_ + start, end - start);
    }
    const std::shared_ptr<const void>& owner() const { return owner_; }

private:
    std::shared_ptr<const void> owner_;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// The colour transfer of a picture; PQ carries its source peak in nits.
struct VideoColorTransfer {
    enum class Kind : uint8_t { Sdr, Hlg, Pq };
    Kind kind = Kind::Sdr;
    uint16_t pq_peak_nits = 0;
    static VideoColorTransfer sdr() { return {}; }
    static VideoColorTransfer hlg() { return {Kind::Hlg, 0}; }
    static VideoColorTransfer pq(uint16_t peak) { return {Kind::Pq, peak}; }
    bool is_hdr() const { return kind != Kind::Sdr; }
    bool operator==(const VideoColorTransfer&) const = default;
};

struct HapTexturePlane {
    HapBytes bytes;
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

struct FramePublication {
    uint64_t producer = 0;
    uint64_t ordinal = 0;
    bool operator==(const FramePublication&) const = default;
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
