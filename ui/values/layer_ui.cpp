/*
 * Moves the fields of a layer's deck record that belong together in one call, and lends the
 * retained frame out as a row of pointers.
 */
#include "ui/values/layer_ui.h"

#include "base/overloaded.h"
#include "base/path_compare.h"

namespace vantrel::ui::values {

// The key holds the address of the pixels, not their content, so a reused buffer of the same size
// is told apart only by its pts.
RgbaFrameKey video_frame_image_key(const media::video::VideoFrame& frame) {
    return {reinterpret_cast<uintptr_t>(frame.pixels.data()), frame.pixels.size(), frame.width,
            frame.height, frame.pts};
}

void RuntimeLayerUi::start_loading_path(const std::filesystem::path& path) {
    loading = true;
    loading_path = path;
}

bool same_media_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return a.native() == b.native() || base::paths_equal(a, b);
}

bool RuntimeLayerUi::is_loading_path(const std::filesystem::path& path) const {
    // With no path pending nothing matches, not even an empty path.
    return loading_path && same_media_path(*loading_path, path);
}

void RuntimeLayerUi::clear_loading_work() {
    loading = false;
    loading_path.reset();
}

void RuntimeLayerUi::clear_runtime_video_ui_state() {
    retained = {};
    ui_image.reset();
    image_key = {};
    last_frame_refresh_at.reset();
    still_recheck_at.reset();
    position.reset();
    duration.reset();
    // Raised rather than cleared, because losing the picture is itself a change.
    frame_changed = true;
}

render::program::LayerFrames RuntimeLayerUi::frames() const {
    // The row points into `retained`, so it holds only until that frame is replaced or cleared.
    render::program::LayerFrames out;
    std::visit(base::Overloaded{
                   [](const std::monostate&) {},
                   [&](const render::program::UiFrameSource& f) { out.rgba = &f; },
                   [&](const render::program::UiYuvFrameSource& f) { out.yuv = &f; },
                   [&](const render::program::UiHapFrameSource& f) { out.hap = &f; },
                   [&](const render::program::UiGpuFrameSource& f) { out.gpu = &f; },
               },
               retained.frame);
    return out;
}

}  // namespace vantrel::ui::values
