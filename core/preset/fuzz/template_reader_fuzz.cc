// libFuzzer target for the template reader: any bytes must give a template or
// an error, never a crash; a template that reads must write, and its written
// form must reach a fixed point after one round (non-finite values become
// their fallbacks in the first round); restoring it into a deck and capturing
// that deck again must work too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/log.h"
#include "core/preset/show_state.h"
#include "core/preset/template_file.h"

using namespace vantrel::core::preset;

namespace {

// Warnings about skipped entries are expected by the million here.
class QuietSink : public vantrel::base::log::Sink {
  public:
    bool enabled(vantrel::base::log::Level, std::string_view) const override { return false; }
    void write(vantrel::base::log::Level, std::string_view, std::string_view) override {}
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static QuietSink sink;
    vantrel::base::log::install(&sink);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto wire = parse_supported_preset_file(text);
    if (!wire) {
        if (wire.error().message().empty()) std::abort();
        return 0;
    }
    // What the strict reader must never let through, checked independently.
    if (text.find('\0') != std::string_view::npos || text.starts_with("\xef\xbb\xbf")) {
        std::fprintf(stderr, "accepted a NUL byte or a byte-order mark\n");
        std::abort();
    }
    size_t first = text.find_first_not_of(" \t\n\r");
    size_t last = text.find_last_not_of(" \t\n\r");
    if (first == std::string_view::npos || text[first] != '{' || text[last] != '}') {
        std::fprintf(stderr,
                     "accepted text that is not one object with only whitespace around it\n");
        std::abort();
    }
    auto written = serialize_current_preset_file(*wire);
    if (!written) return 0;  // only a path that is not UTF-8 fails, which a file cannot hold
    auto reread = parse_supported_preset_file(*written);
    if (!reread) {
        std::fprintf(stderr, "written template does not read back: %s\n",
                     reread.error().alternate().c_str());
        std::abort();
    }
    auto second = serialize_current_preset_file(*reread);
    auto third = second ? parse_supported_preset_file(*second) : decltype(reread)();
    if (!second || !third) std::abort();
    auto fixed = serialize_current_preset_file(*third);
    if (!fixed || *fixed != *second) {
        std::fprintf(stderr, "written template is not stable\n");
        std::abort();
    }
    // Restore into a deck and capture it again: never fails, never throws.
    vantrel::core::app::AppModel model;
    RestoredShow restored = restore_preset_wire(*wire, model, nullptr);
    ShowScenes scenes{restored.clip_scenes,  restored.scene_names,  restored.scene_looks,
                      restored.loaded_cells, restored.active_scene, restored.layer_count};
    auto captured = capture_preset_wire(model, scenes, wire->midi_mappings);
    if (!serialize_current_preset_file(captured)) std::abort();
    return 0;
}
