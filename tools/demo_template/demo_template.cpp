// Writes the demo show as a template through the program's own capture and
// writer, so the file is exactly what a saved show looks like:
//
//   vantrel-demo-template OUT.json [--detail TEXT] --cell SCENE:LAYER:SLOT=CLIP ...
//
// SCENE, LAYER and SLOT count from 1. TEXT is the detail line every cell
// carries, as the media library writes it from the probed clip (its
// resolution, which the cell leaves blank); without it the cells have none. The deck look is fixed:
// layers 1 and 2 fill the canvas on crossfader buses A and B (so the crossfader swaps the
// background), layers 3 and 4 are picture-in-picture boxes on the right that
// both buses keep. Every layer launches on the next beat and starts with its
// scene-1 slot-1 clip loaded.

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/clip_bank.h"
#include "core/app/deck_model.h"
#include "core/app/layer_geometry.h"
#include "core/app/scene_mix.h"
#include "core/preset/show_state.h"

namespace {

namespace fs = std::filesystem;
using namespace vantrel;
using core::app::ClipCellRef;
using core::app::SceneIndex;
using core::app::SlotIndex;

struct Cell {
    size_t scene = 0, layer = 0, slot = 0;  // 0-based
    fs::path clip;
};

std::optional<size_t> one_based(std::string_view text, size_t limit) {
    size_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc{} || end != text.data() + text.size() || n < 1 || n > limit)
        return std::nullopt;
    return n - 1;
}

// "SCENE:LAYER:SLOT=CLIP"
std::optional<Cell> parse_cell(std::string_view arg) {
    const auto eq = arg.find('=');
    if (eq == std::string_view::npos || eq + 1 == arg.size()) return std::nullopt;
    const std::string_view where = arg.substr(0, eq);
    const auto c1 = where.find(':');
    const auto c2 = c1 == std::string_view::npos ? c1 : where.find(':', c1 + 1);
    if (c2 == std::string_view::npos) return std::nullopt;
    auto scene = one_based(where.substr(0, c1), core::app::SCENE_COUNT);
    auto layer = one_based(where.substr(c1 + 1, c2 - c1 - 1), core::app::DECK_LAYER_COUNT);
    auto slot = one_based(where.substr(c2 + 1), core::app::SLOTS_PER_SCENE);
    if (!scene || !layer || !slot) return std::nullopt;
    std::error_code ec;
    fs::path clip = fs::absolute(fs::path(std::string(arg.substr(eq + 1))), ec);
    if (ec) return std::nullopt;
    return Cell{*scene, *layer, *slot, clip.lexically_normal()};
}

void demo_look(core::app::AppModel& model) {
    using core::app::CrossfaderBusAssignment;
    model.bpm = 120.0f;
    model.crossfader = 0.0f;
    const struct {
        CrossfaderBusAssignment bus;
        core::app::Point2 position, scale;
    } looks[] = {
        {CrossfaderBusAssignment::A, {0.0f, 0.0f}, {1.0f, 1.0f}},
        {CrossfaderBusAssignment::B, {0.0f, 0.0f}, {1.0f, 1.0f}},
        {CrossfaderBusAssignment::Through, {0.55f, 0.5f}, {0.35f, 0.35f}},
        {CrossfaderBusAssignment::Through, {0.55f, -0.5f}, {0.35f, 0.35f}},
    };
    for (size_t i = 0; i < model.layers.size(); ++i) {
        auto& layer = model.layers[i];
        layer.crossfader_bus = looks[i].bus;
        layer.transform.position = looks[i].position;
        layer.transform.scale = looks[i].scale;
        layer.clip_launch_mode = core::app::ClipLaunchMode::NextBeat;
        layer.loop_enabled = true;
        core::app::model::refresh_layer_corners(layer, model.composition_canvas.width,
                                                model.composition_canvas.height);
    }
}

int usage() {
    std::fputs(
        "usage: vantrel-demo-template OUT.json [--detail TEXT] --cell SCENE:LAYER:SLOT=CLIP...\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const fs::path out = argv[1];
    std::vector<Cell> cells;
    std::string detail;
    for (int i = 2; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--detail" && i + 1 < argc) {
            detail = argv[++i];
            continue;
        }
        if (std::string_view(argv[i]) != "--cell" || i + 1 >= argc) return usage();
        auto cell = parse_cell(argv[++i]);
        if (!cell) {
            std::fprintf(stderr, "vantrel-demo-template: bad cell `%s`\n", argv[i]);
            return 2;
        }
        cells.push_back(std::move(*cell));
    }

    core::app::AppModel model;
    demo_look(model);
    core::preset::ShowScenes scenes;
    scenes.loaded_cells.assign(model.layers.size(), std::nullopt);
    for (const auto& c : cells) {
        auto* slot =
            scenes.clip_scenes.slot_mut(ClipCellRef{SceneIndex(c.scene), SlotIndex(c.slot)});
        slot->set_layer_media_path_and_optional_reference(base::LayerIndex(c.layer), c.clip,
                                                          std::nullopt);
        slot->set_layer_detail_label(base::LayerIndex(c.layer), detail);
        if (c.scene == 0 && c.slot == 0) {
            model.layers[c.layer].video_path = c.clip;
            // A restored layer waits for `--play` or a launch.
            model.layers[c.layer].playing = false;
            scenes.loaded_cells[c.layer] = ClipCellRef{SceneIndex(0), SlotIndex(0)};
        }
    }
    const char* names[] = {"Show A", "Show B", "Scene 3", "Scene 4"};
    for (size_t s = 0; s < core::app::SCENE_COUNT; ++s) {
        scenes.scene_names.set(SceneIndex(s), names[s]);
        scenes.scene_looks.set(SceneIndex(s), core::app::SceneMixSnapshot::capture(model));
    }
    auto preset = core::preset::preset_from_state(model, scenes, {});
    if (auto saved = preset.save(out); !saved) {
        std::fprintf(stderr, "vantrel-demo-template: %s\n", saved.error().alternate().c_str());
        return 1;
    }
    // Refuse to hand out a file the program would not open.
    if (auto loaded = core::preset::Preset::load(out); !loaded) {
        std::fprintf(stderr, "vantrel-demo-template: written file does not load: %s\n",
                     loaded.error().alternate().c_str());
        return 1;
    }
    return 0;
}
