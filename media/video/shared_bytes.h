#pragma once
// Immutable, reference-counted byte ranges for frame pixels, and the pooled
// buffers behind them. Decoder threads pack rows into a pooled buffer, freeze
// it into shared bytes, and the last holder to let go hands the buffer back to
// its pool, so steady playback allocates no pixel buffers.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "base/error.h"

namespace vantrel::media::video {

// A growable byte buffer without zero-filling; 64-byte aligned so row copies
// and streaming stores start on cache lines.
class PlaneBuffer {
  public:
    PlaneBuffer() = default;
    PlaneBuffer(PlaneBuffer&& o) noexcept;
    PlaneBuffer& operator=(PlaneBuffer&& o) noexcept;
    PlaneBuffer(const PlaneBuffer&) = delete;
    PlaneBuffer& operator=(const PlaneBuffer&) = delete;
    ~PlaneBuffer();

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    void clear() { size_ = 0; }
    // Grows the capacity to at least `capacity`, keeping the contents.
    void reserve(size_t capacity);
    // Sets the length; the bytes up to it must be written by the caller.
    void set_size(size_t size) { size_ = size; }
    void append(const uint8_t* src, size_t len);

  private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

class SharedBytes {
  public:
    SharedBytes() = default;
    SharedBytes(std::shared_ptr<const void> owner, const uint8_t* data, size_t size)
        : owner_(std::move(owner)), data_(data), size_(size) {}
    // A private copy of `bytes` (not pooled).
    static SharedBytes copy_of(std::span<const uint8_t> bytes);
    static SharedBytes from_vector(std::vector<uint8_t> bytes);

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::span<const uint8_t> span() const { return {data_, size_}; }
    // Another range over the same storage; [start, end) must lie inside.
    SharedBytes slice(size_t start, size_t end) const {
        return SharedBytes(owner_, data_ + start, end - start);
    }
    // Identity of the storage, for "same payload" checks.
    const void* storage() const { return owner_.get(); }
    const std::shared_ptr<const void>& owner() const { return owner_; }
    long use_count() const { return owner_.use_count(); }

  private:
    std::shared_ptr<const void> owner_;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// Free buffers shared by a pool and every outstanding `RecycledPlanes` of it;
// the owners hold it weakly, so a frame never keeps a dropped pool alive.
struct PlaneFreeList {
    std::mutex mutex;
    std::vector<PlaneBuffer> free;
};

// Owner of one pooled buffer behind shared bytes; returns it on release.
class RecycledPlanes {
  public:
    RecycledPlanes(PlaneBuffer buffer, std::weak_ptr<PlaneFreeList> pool, size_t limit)
        : buffer_(std::move(buffer)), pool_(std::move(pool)), limit_(limit) {}
    RecycledPlanes(const RecycledPlanes&) = delete;
    RecycledPlanes& operator=(const RecycledPlanes&) = delete;
    ~RecycledPlanes();
    const PlaneBuffer& buffer() const { return buffer_; }

  private:
    PlaneBuffer buffer_;
    std::weak_ptr<PlaneFreeList> pool_;
    size_t limit_;
};

class FramePlanePool {
  public:
    static constexpr size_t LIMIT = 3;

    FramePlanePool() : list_(std::make_shared<PlaneFreeList>()) {}
    static FramePlanePool create() { return FramePlanePool(); }

    // An empty buffer that holds at least `capacity` bytes, recycled when one
    // is free.
    PlaneBuffer take(size_t capacity) const;
    // Turns a filled buffer into shared bytes that come back to this pool.
    SharedBytes freeze(PlaneBuffer buffer) const;

    size_t free_count() const;
    size_t limit() const { return LIMIT; }

  private:
    std::shared_ptr<PlaneFreeList> list_;
};

namespace write_combined {
// Copies from memory that may be uncached (write-combined decoder mappings):
// streaming loads in 64-byte blocks after aligning the source.
void stream_copy(uint8_t* dst, const uint8_t* src, size_t len);
// Appends `src` to `buffer`, through `stream_copy` when the CPU has SSE4.1.
void extend_from_write_combined(PlaneBuffer& buffer, std::span<const uint8_t> src);
bool has_sse41();
}  // namespace write_combined

// Appends planar 4:2:0 chroma (separate U and V planes) to `buffer` as the one
// interleaved UV plane of NV12, `chroma_width` pairs a row, rows back to back:
// the decoder's I420 becomes NV12 in the same pass that copies it out.
void append_interleaved_chroma(PlaneBuffer& buffer, const uint8_t* u, size_t u_stride,
                               const uint8_t* v, size_t v_stride, size_t chroma_width, size_t rows);

// Packs `rows` rows of `row_len` bytes, `stride` apart in `source`, back to back.
base::Result<SharedBytes> pack_rows_into_shared_bytes(const FramePlanePool& pool, size_t row_len,
                                                      size_t rows, size_t stride,
                                                      std::span<const uint8_t> source);
base::Result<SharedBytes> pack_rgba_rows_into_shared_bytes(const FramePlanePool& pool,
                                                           uint32_t width, size_t rows,
                                                           size_t stride,
                                                           std::span<const uint8_t> source);
SharedBytes pack_contiguous_into_shared_bytes(const FramePlanePool& pool,
                                              std::span<const uint8_t> source);
// Both planes in one pooled buffer: luma first, then chroma.
std::pair<SharedBytes, SharedBytes> pack_write_combined_nv12_planes_into_shared_bytes(
    const FramePlanePool& pool, std::span<const uint8_t> y_source,
    std::span<const uint8_t> uv_source);

}  // namespace vantrel::media::video
