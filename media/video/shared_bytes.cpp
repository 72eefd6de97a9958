/*
 * Packs decoded pixel rows into pooled, 64-byte aligned buffers and hands them out as read-only
 * shared ranges. A packer calls take for an emptied buffer, writes past its length through the raw
 * pointer, sets the length, then calls freeze. Freezing wraps the buffer in an owner whose
 * destructor offers it back to the pool's free list when the last range over it goes. That free
 * list is the state threads share, and its mutex guards each access.
 */
#include "media/video/shared_bytes.h"

#include <fmt/format.h>
#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "base/perf/perf.h"

namespace vantrel::media::video {

namespace {
constexpr size_t ALIGN = 64;

uint8_t* allocate(size_t capacity) {
    // aligned_alloc wants a size that is a multiple of the alignment: 100 becomes 163 / 64 * 64 =
    // 128.
    size_t rounded = (capacity + ALIGN - 1) / ALIGN * ALIGN;
    void* p = std::aligned_alloc(ALIGN, rounded);
    if (!p) throw std::bad_alloc();
    return static_cast<uint8_t*>(p);
}
}  // namespace

PlaneBuffer::PlaneBuffer(PlaneBuffer&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      capacity_(std::exchange(o.capacity_, 0)) {}

PlaneBuffer& PlaneBuffer::operator=(PlaneBuffer&& o) noexcept {
    if (this != &o) {
        std::free(data_);
        data_ = std::exchange(o.data_, nullptr);
        size_ = std::exchange(o.size_, 0);
        capacity_ = std::exchange(o.capacity_, 0);
    }
    return *this;
}

PlaneBuffer::~PlaneBuffer() {
    std::free(data_);
}

void PlaneBuffer::reserve(size_t capacity) {
    if (capacity <= capacity_) return;
    uint8_t* fresh = allocate(capacity);
    if (size_) std::memcpy(fresh, data_, size_);
    std::free(data_);
    data_ = fresh;
    capacity_ = capacity;
}

void PlaneBuffer::append(const uint8_t* src, size_t len) {
    if (len == 0) return;
    // Doubling keeps repeated appends from copying each time: with capacity 100, size 90 and 20
    // more bytes, it reserves max(110, 200) = 200.
    if (size_ + len > capacity_) reserve(std::max(size_ + len, capacity_ * 2));
    std::memcpy(data_ + size_, src, len);
    size_ += len;
}

SharedBytes SharedBytes::copy_of(std::span<const uint8_t> bytes) {
    return from_vector(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

SharedBytes SharedBytes::from_vector(std::vector<uint8_t> bytes) {
    auto owner = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    // Pointer and size are read before the owner is moved into the result. Moving the vector in
    // keeps its heap storage, so no bytes are copied here.
    const uint8_t* data = owner->data();
    size_t size = owner->size();
    return SharedBytes(std::move(owner), data, size);
}

RecycledPlanes::~RecycledPlanes() {
    if (auto list = pool_.lock()) {
        std::lock_guard lock(list->mutex);
        if (list->free.size() < limit_) {
            // The move leaves buffer_ null, so its own destructor then frees nothing.
            list->free.push_back(std::move(buffer_));
            return;
        }
    }
    // The pool is gone or full: the buffer is freed with this owner.
}

PlaneBuffer FramePlanePool::take(size_t capacity) const {
    // Only the pop happens under the lock; growing below can allocate, and should not hold up
    // frames returning their buffers.
    std::optional<PlaneBuffer> recycled;
    {
        std::lock_guard lock(list_->mutex);
        if (!list_->free.empty()) {
            recycled = std::move(list_->free.back());
            list_->free.pop_back();
        }
    }
    PlaneBuffer buffer;
    if (recycled) {
        base::perf::record_event("video.frame_plane_pool.reused");
        buffer = std::move(*recycled);
    } else {
        base::perf::record_event("video.frame_plane_pool.allocated");
    }
    // Clearing before reserve drops the old frame's length, so growing does not copy stale pixels.
    buffer.clear();
    if (buffer.capacity() < capacity) {
        base::perf::record_event("video.frame_plane_pool.grown");
        buffer.reserve(capacity);
    }
    return buffer;
}

SharedBytes FramePlanePool::freeze(PlaneBuffer buffer) const {
    auto owner = std::make_shared<const RecycledPlanes>(std::move(buffer), list_, LIMIT);
    const uint8_t* data = owner->buffer().data();
    size_t size = owner->buffer().size();
    return SharedBytes(std::move(owner), data, size);
}

size_t FramePlanePool::free_count() const {
    std::lock_guard lock(list_->mutex);
    return list_->free.size();
}

namespace write_combined {

bool has_sse41() {
    static const bool yes = __builtin_cpu_supports("sse4.1");
    return yes;
}

// Copies in three parts: up to the source's next 64-byte boundary, then whole blocks, then the
// rest. With a source 17 past a boundary and 200 bytes, that is 47, 128 and 25. The CPU must have
// SSE4.1, and the two ranges must not overlap.
__attribute__((target("sse4.1"))) void stream_copy(uint8_t* dst, const uint8_t* src, size_t len) {
    size_t misalign = reinterpret_cast<uintptr_t>(src) % 64;
    size_t head = misalign == 0 ? 0 : 64 - misalign;
    if (head > len) head = len;
    std::memcpy(dst, src, head);
    // Streaming loads from write-combined memory are weakly ordered, so the fence keeps them
    // behind earlier memory operations.
    _mm_mfence();
    size_t offset = head;
    while (len - offset >= 64) {
        auto* s = reinterpret_cast<__m128i*>(const_cast<uint8_t*>(src + offset));
        __m128i a = _mm_stream_load_si128(s);
        __m128i b = _mm_stream_load_si128(s + 1);
        __m128i c = _mm_stream_load_si128(s + 2);
        __m128i d = _mm_stream_load_si128(s + 3);
        auto* o = reinterpret_cast<__m128i*>(dst + offset);
        // The destination follows whatever the buffer already held, so its alignment is arbitrary
        // and the stores must be unaligned ones.
        _mm_storeu_si128(o, a);
        _mm_storeu_si128(o + 1, b);
        _mm_storeu_si128(o + 2, c);
        _mm_storeu_si128(o + 3, d);
        offset += 64;
    }
    std::memcpy(dst + offset, src + offset, len - offset);
}

void extend_from_write_combined(PlaneBuffer& buffer, std::span<const uint8_t> src) {
    if (src.empty()) return;
    if (!has_sse41()) {
        buffer.append(src.data(), src.size());
        return;
    }
    size_t start = buffer.size();
    // Reserving comes first because it may move the storage, which would leave an earlier data
    // pointer dangling.
    buffer.reserve(start + src.size());
    stream_copy(buffer.data() + start, src.data(), src.size());
    buffer.set_size(start + src.size());
}

}  // namespace write_combined

void append_interleaved_chroma(PlaneBuffer& buffer, const uint8_t* u, size_t u_stride,
                               const uint8_t* v, size_t v_stride, size_t chroma_width,
                               size_t rows) {
    const size_t row_len = chroma_width * 2;
    if (row_len == 0 || rows == 0) return;
    const size_t start = buffer.size();
    buffer.reserve(start + row_len * rows);
    uint8_t* out = buffer.data() + start;
    for (size_t r = 0; r < rows; ++r, out += row_len) {
        const uint8_t* ur = u + r * u_stride;
        const uint8_t* vr = v + r * v_stride;
        size_t i = 0;
        for (; i + 16 <= chroma_width; i += 16) {
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ur + i));
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(vr + i));
            // The low and high halves give U0 V0 to U7 V7, then U8 V8 to U15 V15, 32 bytes in all.
            // A chroma width of 20 takes one such step and leaves four pairs to the loop below.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(a, b));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), _mm_unpackhi_epi8(a, b));
        }
        for (; i < chroma_width; ++i) {
            out[2 * i] = ur[i];
            out[2 * i + 1] = vr[i];
        }
    }
    buffer.set_size(start + row_len * rows);
}

base::Result<SharedBytes> pack_rows_into_shared_bytes(const FramePlanePool& pool, size_t row_len,
                                                      size_t rows, size_t stride,
                                                      std::span<const uint8_t> source) {
    size_t packed = 0;
    if (__builtin_mul_overflow(row_len, rows, &packed)) {
        return base::fail("plane packed byte length overflow");
    }
    size_t needed = 0;
    // For zero rows, rows - 1 would wrap. The last row needs no padding: 1080 rows of 1920 bytes
    // at stride 2048 need 1079 * 2048 + 1920 = 2211712 bytes.
    if (rows > 0) {
        size_t tail = 0;
        if (__builtin_mul_overflow(rows - 1, stride, &tail) ||
            __builtin_add_overflow(row_len, tail, &needed)) {
            return base::fail("plane source byte range overflow");
        }
    }
    if (stride < row_len || (rows > 0 && source.size() < needed)) {
        return base::fail(
            fmt::format("plane layout invalid: stride={}, row_len={}, rows={}, bytes={}", stride,
                        row_len, rows, source.size()));
    }
    PlaneBuffer buffer = pool.take(packed);
    // A plane without rows (or of zero-width rows) has no buffer to copy into.
    if (packed == 0) return pool.freeze(std::move(buffer));
    // Without padding the whole plane is one contiguous run; otherwise row i moves from i * stride
    // to i * row_len.
    if (stride == row_len) {
        std::memcpy(buffer.data(), source.data(), packed);
    } else {
        uint8_t* out = buffer.data();
        for (size_t i = 0; i < rows; ++i) {
            std::memcpy(out + i * row_len, source.data() + i * stride, row_len);
        }
    }
    buffer.set_size(packed);
    return pool.freeze(std::move(buffer));
}

base::Result<SharedBytes> pack_rgba_rows_into_shared_bytes(const FramePlanePool& pool,
                                                           uint32_t width, size_t rows,
                                                           size_t stride,
                                                           std::span<const uint8_t> source) {
    // Widening before the multiply keeps a large width from wrapping in 32 bits.
    return pack_rows_into_shared_bytes(pool, static_cast<size_t>(width) * 4, rows, stride, source);
}

SharedBytes pack_contiguous_into_shared_bytes(const FramePlanePool& pool,
                                              std::span<const uint8_t> source) {
    PlaneBuffer buffer = pool.take(source.size());
    if (!source.empty()) std::memcpy(buffer.data(), source.data(), source.size());
    buffer.set_size(source.size());
    return pool.freeze(std::move(buffer));
}

std::pair<SharedBytes, SharedBytes> pack_write_combined_nv12_planes_into_shared_bytes(
    const FramePlanePool& pool, std::span<const uint8_t> y_source,
    std::span<const uint8_t> uv_source) {
    // Room for both planes is taken up front, so adding chroma does not reallocate and copy luma.
    PlaneBuffer buffer = pool.take(y_source.size() + uv_source.size());
    write_combined::extend_from_write_combined(buffer, y_source);
    write_combined::extend_from_write_combined(buffer, uv_source);
    SharedBytes all = pool.freeze(std::move(buffer));
    // Both slices share one owner, so the buffer is released only when the last range over either
    // plane goes.
    return {all.slice(0, y_source.size()), all.slice(y_source.size(), all.size())};
}

}  // namespace vantrel::media::video
