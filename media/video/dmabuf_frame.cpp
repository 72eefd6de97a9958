#include "media/video/dmabuf_frame.h"

#include <fmt/format.h>
#include <sys/stat.h>

namespace vantrel::media::video {

std::string_view dmabuf_fourcc_label(uint32_t fourcc) {
    static constexpr std::string_view labels[] = {"AB24", "XB24", "AR24", "XR24", "NV12", "P010"};
    for (auto l : labels) {
        if (fourcc == fourcc_code(l[0], l[1], l[2], l[3])) return l;
    }
    return "UNKNOWN";
}

base::Result<void> validate_dmabuf_known_frame_layout_after_bounds(
    uint32_t fourcc, uint32_t width, uint32_t height, const std::vector<DmabufPlane>& planes) {
    uint64_t bps = 0;
    if (fourcc == DRM_FORMAT_NV12_CODE) {
        bps = 1;
    } else if (fourcc == DRM_FORMAT_P010_CODE) {
        bps = 2;
    } else {
        return {};
    }
    if (planes.size() != 2) {
        return base::fail(fmt::format("{} DMA-BUF frame must have exactly 2 planes, got {}",
                                      dmabuf_fourcc_label(fourcc), planes.size()));
    }
    const uint64_t min_stride[2] = {uint64_t{width} * bps, (uint64_t{width} + 1) / 2 * 2 * bps};
    const uint64_t rows[2] = {height, height - height / 2};
    static constexpr std::string_view names[2] = {"luma", "chroma"};
    for (size_t i = 0; i < 2; ++i) {
        const auto& p = planes[i];
        if (p.stride < min_stride[i]) {
            return base::fail(fmt::format("DMA-BUF {} plane stride {} is below {}", names[i],
                                          p.stride, min_stride[i]));
        }
        if (p.offset % bps != 0) {
            return base::fail(fmt::format("DMA-BUF {} plane offset {} is not sample aligned",
                                          names[i], p.offset));
        }
        uint64_t len = 0, end = 0;
        if (__builtin_mul_overflow(uint64_t{p.stride}, rows[i], &len) ||
            __builtin_add_overflow(p.offset, len, &end)) {
            return base::fail(fmt::format("DMA-BUF {} plane end overflows", names[i]));
        }
        if (end > 0x20000000) {
            return base::fail(
                fmt::format("DMA-BUF {} plane end {} exceeds 512 MiB", names[i], end));
        }
    }
    return {};
}

base::Result<DmabufPlaneMemoryTopology> dmabuf_plane_memory_topology(
    const std::vector<DmabufPlane>& planes) {
    std::optional<std::pair<dev_t, ino_t>> first;
    bool multiple = false;
    for (const auto& p : planes) {
        struct stat st {};
        if (!p.fd || ::fstat(p.fd->get(), &st) != 0) {
            return std::unexpected(
                base::Error::from_errno(errno, "failed to inspect a DMA-BUF plane descriptor"));
        }
        std::pair id{st.st_dev, st.st_ino};
        if (!first) {
            first = id;
        } else if (*first != id) {
            multiple = true;
        }
    }
    return multiple ? DmabufPlaneMemoryTopology::MultipleObjects
                    : DmabufPlaneMemoryTopology::SingleObject;
}

base::Result<DmabufFrameDescriptor> DmabufFrameDescriptor::new_yuv420(
    uint32_t fourcc, uint32_t width, uint32_t height, std::vector<DmabufPlane> planes,
    uint64_t modifier, std::optional<YuvSamplingMode> color) {
    if (width < 1 || width > 16384 || height < 1 || height > 16384) {
        return base::fail(
            fmt::format("DMA-BUF frame size {}x{} is outside 1 to 16384", width, height));
    }
    if (planes.empty() || planes.size() > 4) {
        return base::fail(fmt::format("DMA-BUF plane count {} is outside 1 to 4", planes.size()));
    }
    if (auto ok = validate_dmabuf_known_frame_layout_after_bounds(fourcc, width, height, planes);
        !ok) {
        return std::unexpected(ok.error());
    }
    auto topology = dmabuf_plane_memory_topology(planes);
    if (!topology) return std::unexpected(topology.error());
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
    static std::atomic<uint64_t> next{1};
    return next;
}

DmabufImportFeedback DmabufImportFeedback::with_wake(std::optional<WakeFn> wake) {
    auto s = std::make_shared<State>();
    s->wake = std::move(wake);
    return DmabufImportFeedback(std::move(s));
}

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
        if (state_->failed) return;
        state_->message = std::move(text);
        state_->generation += 1;
        if (state_->generation == 0) state_->generation = 1;
        state_->failed = true;
        wake = state_->wake;
    }
    if (wake && *wake) (*wake)();
}

void DmabufImportFeedback::set_import_in_progress(bool v) const {
    std::lock_guard lock(state_->mutex);
    state_->in_progress = v;
}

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
    state_->in_progress = false;
}

bool DmabufImportFeedback::import_in_progress() const {
    std::lock_guard lock(state_->mutex);
    return state_->in_progress;
}

}  // namespace vantrel::media::video
