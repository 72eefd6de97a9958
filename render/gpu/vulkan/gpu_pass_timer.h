#pragma once
// GPU times of passes from Vulkan timestamp queries on the QRhi's own device
// (QRhi 6.4 has no per-pass timestamps). A batch - one prepass, or one
// window frame - writes a timestamp before and after each timed pass into
// the queries of one of three read-back slots; a later batch reads the
// figure once the GPU has written it, so nothing waits for the GPU.

#include <memory>
#include <vector>

#include "base/time.h"

class QRhi;
class QRhiCommandBuffer;
class QVulkanInstance;

namespace vantrel::render::gpu::vulkan {

class GpuPassTimer {
  public:
    static constexpr size_t READBACK_SLOTS = 3;

    // None off Vulkan and when the graphics queue writes no timestamps. Runs
    // one offscreen frame (resetting its queries): call it between frames.
    // `capacity` is the number of passes one batch times.
    static std::unique_ptr<GpuPassTimer> create(QRhi* rhi, QVulkanInstance* instance,
                                                uint32_t capacity);
    ~GpuPassTimer();
    GpuPassTimer(const GpuPassTimer&) = delete;
    GpuPassTimer& operator=(const GpuPassTimer&) = delete;

    // Outside any pass, before the batch's passes: the figures of earlier
    // batches the GPU has finished since the last call, oldest first.
    std::vector<base::Duration> collect(QRhiCommandBuffer* cb);
    // Outside any pass, around one pass. False (and no timestamp) once the
    // batch has timed `capacity` passes or when every slot is still in use.
    bool begin_pass(QRhiCommandBuffer* cb);
    void end_pass(QRhiCommandBuffer* cb);
    // After the batch's last pass: its figure comes out of a later `collect`.
    void finish_batch();

    uint32_t capacity() const;
    // Nanoseconds per tick.
    float period() const;

    struct Impl;

  private:
    explicit GpuPassTimer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::render::gpu::vulkan
