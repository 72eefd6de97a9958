#pragma once
// How a window view's swapchain presents, as the window settings ask it.
// Qt 6.4's swapchain has two knobs: vertical sync on or off, and the fewest
// buffers the surface allows; frames in flight are the QRhi's own.

#include <cstdint>
#include <string>

namespace vantrel::render::gpu {

struct SwapchainPresentation {
    enum class Mode : uint8_t {
        Configured,   // the toolkit's own choice: vertical sync
        Immediate,    // no vertical sync
        Fifo,         // vertical sync
        AutoNoVsync,  // the toolkit's choice without vertical sync
    };
    Mode mode = Mode::Configured;
    uint32_t max_frame_latency = 2;
    // The window a capture's window trace names this view by; 0 for none.
    uint64_t trace_window = 0;
    bool operator==(const SwapchainPresentation&) const = default;
};

struct SwapchainKnobs {
    bool no_vsync = false;
    bool minimal_buffers = false;
    bool operator==(const SwapchainKnobs&) const = default;
};

SwapchainKnobs swapchain_knobs(SwapchainPresentation presentation);

// "immediate", "fifo", "configured (fifo)", "auto (no vsync)".
std::string_view present_mode_name(SwapchainPresentation::Mode mode);

}  // namespace vantrel::render::gpu
