#pragma once
// DMA-BUF frame descriptions carried by GPU-resident frames, and the shared
// record through which the compositor reports import failures for a source.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/host_process.h"
#include "media/video/color.h"
#include "media/video/producer_lease.h"

namespace vantrel::media::video {

inline constexpr uint32_t fourcc_code(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}
inline constexpr uint32_t DRM_FORMAT_NV12_CODE = fourcc_code('N', 'V', '1', '2');
inline constexpr uint32_t DRM_FORMAT_P010_CODE = fourcc_code('P', '0', '1', '0');

inline constexpr uint32_t DMABUF_MAX_DIMENSION = 16384;
inline constexpr uint32_t DMABUF_MAX_PLANES = 4;
inline constexpr uint64_t DMABUF_MAX_PLANE_BYTES = 536870912;

// "AB24", "XB24", "AR24", "XR24", "NV12", "P010", else "UNKNOWN".
std::string_view dmabuf_fourcc_label(uint32_t fourcc);

// One plane as a producer declares it, before any descriptor is attached.
struct DmabufPlaneLayout {
    uint64_t offset = 0;
    uint32_t stride = 0;
    bool operator==(const DmabufPlaneLayout&) const = default;
};

struct DmabufPlane {
    std::shared_ptr<const base::UniqueFd> fd;
    uint64_t offset = 0;
    uint32_t stride = 0;
};

enum class DmabufValidatedLayout : uint8_t { Unknown, Known };
enum class DmabufPlaneMemoryTopology : uint8_t { SingleObject, MultipleObjects };

struct DmabufFrameDescriptor {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fourcc = 0;
    uint64_t modifier = 0;
    std::vector<DmabufPlane> planes;
    std::shared_ptr<const base::UniqueFd> acquire_fence;
    DmabufValidatedLayout validated_layout = DmabufValidatedLayout::Unknown;
    DmabufPlaneMemoryTopology plane_memory_topology = DmabufPlaneMemoryTopology::SingleObject;
    std::optional<YuvSamplingMode> yuv_color;
    std::optional<ProducerLease> producer;

    static base::Result<DmabufFrameDescriptor> new_yuv420(uint32_t fourcc, uint32_t width,
                                                          uint32_t height,
                                                          std::vector<DmabufPlane> planes,
                                                          uint64_t modifier,
                                                          std::optional<YuvSamplingMode> color);
    DmabufFrameDescriptor with_acquire_fence(std::shared_ptr<const base::UniqueFd> fence) &&;
    DmabufFrameDescriptor with_producer_lease(ProducerLease lease) &&;
    std::optional<uint64_t> plane_known_end(size_t plane) const;
};

// Dimensions 1..16384 and 1..4 planes.
base::Result<void> validate_dmabuf_frame_bounds(uint32_t width, uint32_t height,
                                                size_t plane_count);
// The per-fourcc plane rules (count, stride, alignment, 512 MiB extent) of a
// frame whose bounds were already checked; an unknown fourcc is refused.
base::Result<void> validate_dmabuf_known_frame_layout_after_bounds(
    uint32_t fourcc, uint32_t width, uint32_t height, const std::vector<DmabufPlaneLayout>& planes);
// The file behind a DMA-BUF descriptor: planes with the same one share an allocation.
struct DmabufBackingIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const DmabufBackingIdentity&) const = default;
    static base::Result<DmabufBackingIdentity> of_fd(int fd);
};
// Whether every plane lies in plane 0's allocation; a plane whose backing
// cannot be read fails the frame.
base::Result<DmabufPlaneMemoryTopology> dmabuf_plane_memory_topology(
    const std::vector<DmabufPlane>& planes);

// Process-wide source ids of DMA-BUF producers (fetch-and-add 1).
std::atomic<uint64_t>& NEXT_DMABUF_SOURCE_ID();

// Shared handle; copies refer to the same record.
class DmabufImportFeedback {
  public:
    using WakeFn = std::function<void()>;
    DmabufImportFeedback() : DmabufImportFeedback(with_wake(std::nullopt)) {}
    static DmabufImportFeedback with_wake(std::optional<WakeFn> wake);

    // The recorded failure when its generation is greater than `after`.
    std::optional<std::pair<uint64_t, std::string>> failure_after(uint64_t after) const;
    void mark_persistent_failure(std::string text) const;
    void set_import_in_progress(bool v) const;
    // Marks the source retrying once per failure run (not after a persistent
    // failure) and then calls `wake`; a successful import ends the run.
    void mark_retrying(const std::optional<WakeFn>& wake) const;
    void note_imported() const;
    // A persistent failure is in force: no import has succeeded since it.
    bool failed() const;
    // The retrying flag: an import of this source is being retried.
    bool import_in_progress() const;
    bool same_record(const DmabufImportFeedback& o) const { return state_ == o.state_; }

  private:
    struct State {
        std::mutex mutex;
        bool failed = false;
        bool in_progress = false;
        std::string message;
        uint64_t generation = 0;
        std::optional<WakeFn> wake;
    };
    explicit DmabufImportFeedback(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
};

}  // namespace vantrel::media::video
