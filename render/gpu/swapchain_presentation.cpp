#include "render/gpu/swapchain_presentation.h"

namespace vantrel::render::gpu {

SwapchainKnobs swapchain_knobs(SwapchainPresentation p) {
    using M = SwapchainPresentation::Mode;
    const bool no_vsync = p.mode == M::Immediate || p.mode == M::AutoNoVsync;
    // A latency of one frame asks for the shortest queue the surface allows.
    return {no_vsync, p.max_frame_latency <= 1};
}

std::string_view present_mode_name(SwapchainPresentation::Mode mode) {
    using M = SwapchainPresentation::Mode;
    switch (mode) {
        case M::Configured:
            return "configured (fifo)";
        case M::Immediate:
            return "immediate";
        case M::Fifo:
            return "fifo";
        case M::AutoNoVsync:
            return "auto (no vsync)";
    }
    return "configured (fifo)";
}

}  // namespace vantrel::render::gpu
