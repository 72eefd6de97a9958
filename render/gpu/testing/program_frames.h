#pragma once
// Programs of solid-colour RGBA layers for compositor tests, and GPU-resident
// frames in memory no device imports as a DMA-BUF.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "base/host_process.h"
#include "render/program/frame_sources.h"

#include "render/program/layer_input.h"
#include "render/program/materializer.h"

namespace vantrel::render::gpu::testing {

// A w × h picture of one colour (sRGB codes), keyed as frame `serial` of `source`.
inline program::LayerPicture solid_picture(uint32_t w, uint32_t h, std::array<uint8_t, 4> rgba,
                                           uint64_t source, uint64_t serial) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) std::copy(rgba.begin(), rgba.end(), px.begin() + i);
    program::RgbaImageSource src;
    src.width = w;
    src.height = h;
    src.pixels = media::video::SharedBytes::copy_of(px);
    program::ShaderImageKey key;
    key.source_id = source;
    key.width = key.coded_width = w;
    key.height = key.coded_height = h;
    key.byte_len = px.size();
    key.data_ptr = serial;
    return {program::make_image_source(program::ProgramShaderImageSource{std::move(src)}), key};
}

// A w × h XR24 frame of source `source_id` in a memfd: a DMA-BUF in shape only.
inline program::UiGpuFrameSource xr24_source(uint32_t w, uint32_t h, uint64_t source_id) {
    base::UniqueFd fd(::memfd_create("vantrel-gpu-source-test", MFD_CLOEXEC));
    if (::ftruncate(fd.get(), off_t(w) * h * 4) != 0) return {};
    media::video::DmabufFrameDescriptor d;
    d.width = w;
    d.height = h;
    d.fourcc = media::video::fourcc_code('X', 'R', '2', '4');
    d.validated_layout = media::video::DmabufValidatedLayout::Known;
    d.planes.push_back({std::make_shared<const base::UniqueFd>(std::move(fd)), 0, w * 4});
    auto frame =
        media::video::GpuResidentFrame::create(7, base::Duration::from_millis(0), std::move(d));
    frame.set_source_id(source_id);
    return program::UiGpuFrameSource::from_gpu_frame(frame,
                                                     media::video::VideoOrientation::Upright);
}

inline program::ProgramPreviewLayerInput layer_input(const program::LayerPicture& picture,
                                                     size_t deck_layer) {
    program::ProgramPreviewLayerInput in;
    in.image = picture.image;
    in.image_key = picture.key;
    in.source_layer_index = base::LayerIndex(deck_layer);
    return in;
}

inline program::ProgramPreviewProgram program_of(
    std::vector<program::ProgramPreviewLayerInput> layers, uint32_t canvas_w = 64,
    uint32_t canvas_h = 64) {
    program::ProgramPreviewProgram p;
    p.layers = std::move(layers);
    p.canvas_width = canvas_w;
    p.canvas_height = canvas_h;
    return p;
}

}  // namespace vantrel::render::gpu::testing
