#pragma once
// A scene's saved look of the mix: crossfader, solo layer and each layer's
// effect amounts, pulses, mirrors, blend mode, bus and bypass.

#include <array>
#include <optional>
#include <vector>

#include "base/layer_index.h"
#include "core/app/clip_index.h"
#include "core/app/deck_model.h"

namespace vantrel::core::app {

struct LayerMixSnapshot {
    std::array<float, PLAIN_EFFECT_PARAM_COUNT> effects{};
    LookPulses look_pulses;
    BlendMode blend_mode = BlendMode::Normal;
    CrossfaderBusAssignment crossfader_bus = CrossfaderBusAssignment::A;
    bool mirror_h = false;
    bool mirror_v = false;
    bool bypassed = false;

    static LayerMixSnapshot capture(const LayerModel& layer);
    static void apply(const LayerMixSnapshot& snapshot, AppModel& model, base::LayerIndex layer);
    bool operator==(const LayerMixSnapshot&) const = default;
};

struct SceneMixSnapshot {
    std::optional<base::LayerIndex> solo_layer;
    std::vector<LayerMixSnapshot> layers;
    float crossfader = 0.0f;

    static SceneMixSnapshot capture(const AppModel& model);
    static void apply(const SceneMixSnapshot& snapshot, AppModel& model);
    bool operator==(const SceneMixSnapshot&) const = default;
};

class SceneMixSnapshots {
  public:
    const SceneMixSnapshot* get(SceneIndex scene) const {
        return scene.is_within() && looks_[scene.get()] ? &*looks_[scene.get()] : nullptr;
    }
    // An absent snapshot clears the scene's look; scenes outside the grid are ignored.
    void set(SceneIndex scene, std::optional<SceneMixSnapshot> snapshot) {
        if (scene.is_within()) looks_[scene.get()] = std::move(snapshot);
    }
    bool operator==(const SceneMixSnapshots&) const = default;

  private:
    std::array<std::optional<SceneMixSnapshot>, SCENE_COUNT> looks_{};
};

}  // namespace vantrel::core::app
