#pragma once
// Recycles decoded texture memory: steady playback reuses the same buffers
// instead of allocating a texture's worth of bytes per frame. Best fit, oldest on
// ties, at most 256 MiB retained.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "media/video/hap_frame.h"

namespace vantrel::media::video::hap {

inline constexpr size_t HAP_FRAME_BUFFER_POOL_BUDGET = 268435456;

struct HapBufferEvents {
    uint64_t reused = 0;
    uint64_t allocated = 0;
    uint64_t evicted = 0;
    bool operator==(const HapBufferEvents&) const = default;
};

class HapFrameBufferPool;

// A buffer taken from the pool; `into_bytes` makes it shared bytes that go back
// to the pool when their last reference is dropped.
class PooledHapFrameBuffer {
  public:
    PooledHapFrameBuffer(std::vector<uint8_t> bytes, std::shared_ptr<HapFrameBufferPool> pool)
        : bytes_(std::move(bytes)), pool_(std::move(pool)) {}
    PooledHapFrameBuffer(PooledHapFrameBuffer&&) noexcept = default;
    PooledHapFrameBuffer& operator=(PooledHapFrameBuffer&&) noexcept = delete;
    ~PooledHapFrameBuffer();

    std::span<uint8_t> span() { return bytes_; }
    size_t size() const { return bytes_.size(); }
    static SharedBytes into_bytes(PooledHapFrameBuffer buffer);

  private:
    std::vector<uint8_t> bytes_;
    std::shared_ptr<HapFrameBufferPool> pool_;
};

class HapFrameBufferPool : public std::enable_shared_from_this<HapFrameBufferPool> {
  public:
    explicit HapFrameBufferPool(size_t budget = HAP_FRAME_BUFFER_POOL_BUDGET) : budget_(budget) {}

    // The process-wide pool, created on first use.
    static const std::shared_ptr<HapFrameBufferPool>& global();

    PooledHapFrameBuffer acquire(size_t len);
    void release(std::vector<uint8_t> buffer);

    // Retained capacities, oldest first (for tests and telemetry).
    std::vector<size_t> retained_capacities() const;
    size_t retained_total() const;

  private:
    size_t budget_;
    mutable std::mutex mutex_;
    std::deque<std::vector<uint8_t>> retained_;
    size_t retained_total_ = 0;
};

// Buffer events go to the calling thread's counters while its scope is open,
// else to the metric recorders.
class NativeHapParseTelemetryScope {
  public:
    NativeHapParseTelemetryScope();
    ~NativeHapParseTelemetryScope();
    NativeHapParseTelemetryScope(const NativeHapParseTelemetryScope&) = delete;
    NativeHapParseTelemetryScope& operator=(const NativeHapParseTelemetryScope&) = delete;

  private:
    bool was_open_;
};

// Reads and resets the calling thread's buffer-event counters.
HapBufferEvents take_thread_hap_buffer_events();

}  // namespace vantrel::media::video::hap
