#pragma once
// Plugs the native HAP decoder into the decoder façade. The retained GPU
// device reports whether it can take HAP's block-compressed textures.

#include <atomic>
#include <cstdint>

namespace vantrel::media::video::open {

// 0 = not yet known, 1 = the retained renderer lacks BC textures, 2 = it has them.
inline std::atomic<uint8_t> NATIVE_HAP_RETAINED_RENDERER_SUPPORT{0};

// Installs the native HAP services into the façade; called once at start-up.
void install_native_hap_playback();

}  // namespace vantrel::media::video::open
