/*
 * Checks DMA-BUF frames before they are described for import, and keeps the shared record of how
 * importing them goes. Building a YUV descriptor runs from size and plane count through per-format
 * layout to the kernel identity of each plane's memory, and each stage relies on what the earlier
 * ones established. The import feedback is a small state machine under one mutex, with wake
 * callbacks run after the lock is released.
 */
#include "media/video/dmabuf_frame.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

#include "base/unique_fd.h"

namespace vantrel::media::video {

// Compares against codes rebuilt from the label text, so a format is recognised here just when its
// four characters are in the table. Other codes yield "UNKNOWN", which fourcc_rule also uses as
// its test for an unsupported format.
std::string_view dmabuf_fourcc_label(uint32_t fourcc) {
    static constexpr std::string_view labels[] = {"AB24", "XB24", "AR24", "XR24", "NV12", "P010"};
    for (auto l : labels) {
        if (fourcc == fourcc_code(l[0], l[1], l[2], l[3])) return l;
    }
    return "UNKNOWN";
}

// Runs before the layout check because that one multiplies the width in 32 bits and relies on the
// limit enforced here.
base::Result<void> validate_dmabuf_frame_bounds(uint32_t width, uint32_t height,
                                                size_t plane_count) {
    if (width == 0 || height == 0) {
        return base::fail(
            fmt::format("DMA-BUF frame dimensions must be non-zero, got {}x{}", width, height));
    }
    if (width > DMABUF_MAX_DIMENSION || height > DMABUF_MAX_DIMENSION) {
        return base::fail(fmt::format("DMA-BUF frame dimensions {}x{} exceed max dimension {}",
                                      width, height, DMABUF_MAX_DIMENSION));
    }
    if (plane_count == 0) return base::fail("DMA-BUF frame has no planes");
    if (plane_count > DMABUF_MAX_PLANES) {
        return base::fail(
            fmt::format("DMA-BUF frame has {} planes, max is {}", plane_count, DMABUF_MAX_PLANES));
    }
    return {};
}

namespace {

struct PlaneRule {
    uint32_t minimum_stride = 0;
    uint32_t rows = 0;
};

// The layout demands of one format: offset alignment in bytes, how many planes it has, and the
// smallest stride and row count of each. With a single plane the second rule stays zero and is not
// read.
struct FourccRule {
    uint32_t alignment = 0;
    size_t plane_count = 0;
    PlaneRule planes[2];
};

// Minimum strides in 32 bits: the largest, 2 × 16384, fits.
std::optional<FourccRule> fourcc_rule(uint32_t fourcc, uint32_t width, uint32_t height) {
    // Interleaved chroma holds two samples per pair of pixels, so an odd width rounds up: 5 pixels
    // need 6 samples per chroma row. Rows round up as well, 5 giving 5 - 2 = 3.
    const uint32_t even_width = width + width % 2;
    const uint32_t chroma_rows = height - height / 2;
    if (fourcc == DRM_FORMAT_NV12_CODE) {
        return FourccRule{1, 2, {{width, height}, {even_width, chroma_rows}}};
    }
    if (fourcc == DRM_FORMAT_P010_CODE) {
        // P010 stores each sample in two bytes, which doubles the strides: 1920x1080 needs 3840
        // for luma and 3840 for 540 chroma rows.
        return FourccRule{2, 2, {{2 * width, height}, {2 * even_width, chroma_rows}}};
    }
    const auto label = dmabuf_fourcc_label(fourcc);
    // NV12 and P010 have returned by now, so the labels left are the packed formats with four
    // bytes per pixel.
    if (label != "UNKNOWN") return FourccRule{4, 1, {{4 * width, height}, {}}};
    return std::nullopt;
}

}  // namespace

base::Result<void> validate_dmabuf_known_frame_layout_after_bounds(
    uint32_t fourcc, uint32_t width, uint32_t height,
    const std::vector<DmabufPlaneLayout>& planes) {
    const auto rule = fourcc_rule(fourcc, width, height);
    if (!rule) return base::fail(fmt::format("unsupported DMA-BUF fourcc 0x{:08x}", fourcc));
    if (planes.size() != rule->plane_count) {
        return base::fail(fmt::format("DMA-BUF fourcc {} expects {} plane(s), got {}",
                                      dmabuf_fourcc_label(fourcc), rule->plane_count,
                                      planes.size()));
    }
    for (size_t i = 0; i < rule->plane_count; ++i) {
        const auto& p = planes[i];
        const auto& r = rule->planes[i];
        if (p.stride < r.minimum_stride) {
            return base::fail(fmt::format("DMA-BUF plane {} stride {} is smaller than minimum {}",
                                          i, p.stride, r.minimum_stride));
        }
        if (p.offset % rule->alignment != 0) {
            return base::fail(fmt::format("DMA-BUF plane {} offset {} is not {}-byte aligned", i,
                                          p.offset, rule->alignment));
        }
        // Stride and offset come from the producer, so the end is computed with overflow checks; a
        // wrapped sum could otherwise slip under the size limit below.
        uint64_t span = 0, end = 0;
        if (__builtin_mul_overflow(uint64_t{r.rows}, uint64_t{p.stride}, &span) ||
            __builtin_add_overflow(p.offset, span, &end)) {
            return base::fail(fmt::format("DMA-BUF plane {} layout overflows", i));
        }
        if (end > DMABUF_MAX_PLANE_BYTES) {
            return base::fail(fmt::format("DMA-BUF plane {} spans {} bytes, max is {}", i, end,
                                          DMABUF_MAX_PLANE_BYTES));
        }
    }
    return {};
}

base::Result<DmabufBackingIdentity> DmabufBackingIdentity::of_fd(int fd) {
    // A duplicate of our own, so the caller's descriptor is only looked at.
    base::UniqueFd dup(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
    // The 3 keeps the duplicate clear of the standard stream descriptors, and close-on-exec keeps
    // it out of child processes.
    if (!dup) return std::unexpected(base::Error::from_errno(errno));
    struct statx sx {};
    // An empty path with AT_EMPTY_PATH queries the descriptor itself rather than a name.
    if (::statx(dup.get(), "", AT_EMPTY_PATH, STATX_INO, &sx) != 0) {
        return std::unexpected(base::Error::from_errno(errno));
    }
    // An inode number is unique only within its device, so both together form the identity. Two
    // descriptors for the same buffer therefore compare equal even when their numbers differ.
    return DmabufBackingIdentity{makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino};
}

base::Result<DmabufPlaneMemoryTopology> dmabuf_plane_memory_topology(
    const std::vector<DmabufPlane>& planes) {
    if (planes.empty()) return base::fail("DMA-BUF frame has no planes");
    std::optional<DmabufBackingIdentity> first;
    bool multiple = false;
    for (size_t i = 0; i < planes.size(); ++i) {
        const auto& p = planes[i];
        auto id = p.fd ? DmabufBackingIdentity::of_fd(p.fd->get())
                       : base::Result<DmabufBackingIdentity>(
                             std::unexpected(base::Error("plane has no descriptor")));
        if (!id) {
            const auto os = id.error().os_error();
            return base::fail(
                fmt::format("DMA-BUF plane {} backing identity is unreadable (os error {})", i,
                            os ? fmt::format("Some({})", *os) : std::string("None")));
        }
        if (!first) {
            first = *id;
        } else if (*first != *id) {
            // The loop goes on after the first difference, so a later plane with an unreadable
            // identity still fails the call.
            multiple = true;
        }
    }
    return multiple ? DmabufPlaneMemoryTopology::MultipleObjects
                    : DmabufPlaneMemoryTopology::SingleObject;
}

// Takes two-plane formats only. A zero size passes the evenness test, since 0 % 2 is 0, and is
// refused by the bounds check after it.
base::Result<DmabufFrameDescriptor> DmabufFrameDescriptor::new_yuv420(
    uint32_t fourcc, uint32_t width, uint32_t height, std::vector<DmabufPlane> planes,
    uint64_t modifier, std::optional<YuvSamplingMode> color) {
    // Both chroma planes are sampled at half size, so an odd edge has no
    // whole chroma sample to import against.
    if (width % 2 != 0 || height % 2 != 0) {
        return base::fail(
            fmt::format("{} DMA-BUF {}x{} needs even dimensions to import as a two-plane image",
                        dmabuf_fourcc_label(fourcc), width, height));
    }
    if (auto ok = validate_dmabuf_frame_bounds(width, height, planes.size()); !ok) {
        return std::unexpected(ok.error());
    }
    if (fourcc != DRM_FORMAT_NV12_CODE && fourcc != DRM_FORMAT_P010_CODE) {
        return base::fail(fmt::format("unsupported DMA-BUF fourcc 0x{:08x}", fourcc));
    }
    std::vector<DmabufPlaneLayout> layouts;
    for (const auto& p : planes) layouts.push_back({p.offset, p.stride});
    if (auto ok = validate_dmabuf_known_frame_layout_after_bounds(fourcc, width, height, layouts);
        !ok) {
        return std::unexpected(ok.error());
    }
    auto topology = dmabuf_plane_memory_topology(planes);
    if (!topology) return std::unexpected(topology.error());
    // Offsets can be compared only within one object. At 1920x1080 with stride 1920 and offset 0,
    // luma ends at 2073600, so shared chroma may start there but no earlier. The layout check has
    // already proved that this sum does not overflow and that a second plane exists.
    if (*topology == DmabufPlaneMemoryTopology::SingleObject) {
        const uint64_t luma_end = planes[0].offset + uint64_t{height} * planes[0].stride;
        if (planes[1].offset < luma_end) {
            return base::fail(
                fmt::format("shared NV12 chroma plane starts at {}, before luma ends at {}",
                            planes[1].offset, luma_end));
        }
    }
    DmabufFrameDescriptor d;
    d.width = width;
    d.height = height;
    d.fourcc = fourcc;
    d.modifier = modifier;
    d.planes = std::move(planes);
    d.validated_layout = DmabufValidatedLayout::Known;
    d.plane_memory_topology = *topology;
    d.yuv_color = color;
    return d;
}

DmabufFrameDescriptor DmabufFrameDescriptor::with_acquire_fence(
    std::shared_ptr<const base::UniqueFd> fence) && {
    acquire_fence = std::move(fence);
    return std::move(*this);
}

DmabufFrameDescriptor DmabufFrameDescriptor::with_producer_lease(ProducerLease lease) && {
    producer = std::move(lease);
    return std::move(*this);
}

// Returns the offset just past the last byte the plane is known to use. An unvalidated layout
// vouches for no more than the byte at the offset, hence offset + 1. For a validated 1080-row
// frame, chroma at 2073600 with stride 1920 covers 540 rows and ends at 3110400. A missing plane
// or an overflow gives none.
std::optional<uint64_t> DmabufFrameDescriptor::plane_known_end(size_t plane) const {
    if (plane >= planes.size()) return std::nullopt;
    const auto& p = planes[plane];
    if (validated_layout != DmabufValidatedLayout::Known) {
        uint64_t end = 0;
        if (__builtin_add_overflow(p.offset, uint64_t{1}, &end)) return std::nullopt;
        return end;
    }
    uint64_t rows = plane == 0 ? height : height - height / 2;
    uint64_t len = 0, end = 0;
    if (__builtin_mul_overflow(uint64_t{p.stride}, rows, &len) ||
        __builtin_add_overflow(p.offset, len, &end)) {
        return std::nullopt;
    }
    return end;
}

std::atomic<uint64_t>& NEXT_DMABUF_SOURCE_ID() {
    // Counting starts at 1, and the local static is initialised once even when threads race to the
    // first call.
    static std::atomic<uint64_t> next{1};
    return next;
}

DmabufImportFeedback DmabufImportFeedback::with_wake(std::optional<WakeFn> wake) {
    auto s = std::make_shared<State>();
    s->wake = std::move(wake);
    return DmabufImportFeedback(std::move(s));
}

// The caller passes the last generation it handled, so each failure run is reported to it once:
// after handling generation 1 it gets nothing until a new run raises the number to 2. A run ended
// by a successful import is not reported.
std::optional<std::pair<uint64_t, std::string>> DmabufImportFeedback::failure_after(
    uint64_t after) const {
    std::lock_guard lock(state_->mutex);
    if (state_->failed && state_->generation > after) {
        return std::pair{state_->generation, state_->message};
    }
    return std::nullopt;
}

void DmabufImportFeedback::mark_persistent_failure(std::string text) const {
    std::optional<WakeFn> wake;
    {
        std::lock_guard lock(state_->mutex);
        state_->in_progress = false;
        // The first reason of a run stands; repeated failures neither replace the message nor wake
        // again.
        if (state_->failed) return;
        state_->message = std::move(text);
        state_->generation += 1;
        // Skips 0 on wraparound, so a caller starting from 0 can still see the failure.
        if (state_->generation == 0) state_->generation = 1;
        state_->failed = true;
        wake = state_->wake;
    }
    // Called on a copy with the mutex released, because a callback that queries this object would
    // otherwise deadlock.
    if (wake && *wake) (*wake)();
}

void DmabufImportFeedback::set_import_in_progress(bool v) const {
    std::lock_guard lock(state_->mutex);
    state_->in_progress = v;
}

// Wakes only on the step from idle to in progress, so repeated retries cause one wake. It uses the
// callback passed in, not the stored one, and does nothing after a persistent failure until an
// import succeeds.
void DmabufImportFeedback::mark_retrying(const std::optional<WakeFn>& wake) const {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->in_progress || state_->failed) return;
        state_->in_progress = true;
    }
    if (wake && *wake) (*wake)();
}

void DmabufImportFeedback::note_imported() const {
    std::lock_guard lock(state_->mutex);
    // Ends the failure run: a later failure is a new one, with its own
    // generation and wake. The last reason stays for diagnostics.
    state_->in_progress = false;
    state_->failed = false;
}

bool DmabufImportFeedback::failed() const {
    std::lock_guard lock(state_->mutex);
    return state_->failed;
}

bool DmabufImportFeedback::import_in_progress() const {
    std::lock_guard lock(state_->mutex);
    return state_->in_progress;
}

}  // namespace vantrel::media::video
