/*
 * A small value type that names one thing to control: a kind, a layer number and an index whose
 * meaning depends on the kind. The constructor is private, so targets come from the static
 * factories, and a number that a factory isn't given stays 0. Equality and hash use all three
 * fields, which lets targets serve as keys in unordered containers.
 */
#pragma once
// What a learned control drives (a MIDI control or an OSC address), and the
// known MIDI controllers.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/layer_index.h"

namespace vantrel::core::app {

class ControlTarget {
  public:
    // Declaration order.
    enum class Kind : uint8_t {
        Crossfader,
        // LayerOpacity and LayerKaleidoscope must stay the first and last of the layer kinds, with
        // no other kind between them, because is_layer_target tests this range.
        LayerOpacity,
        LayerBrightness,
        LayerContrast,
        LayerSaturation,
        LayerHueShift,
        LayerInvert,
        LayerEdge,
        LayerStrobe,
        LayerGlitch,
        LayerPixelate,
        LayerRgbSplit,
        LayerKaleidoscope,
        ClipSlotTrigger,
        ClipSceneTrigger,
        OutputBlackout,
        OutputFreeze,
        OutputBlur,
        OutputBloom,
        SequenceGo
    };
    // Must match the number of enumerators, since it sizes the row table that is indexed by kind.
    static constexpr size_t KIND_COUNT = 20;

    static constexpr ControlTarget crossfader() { return ControlTarget(Kind::Crossfader); }
    // One of the twelve layer targets.
    static constexpr ControlTarget layer_target(Kind kind, base::LayerIndex layer) {
        // The kind isn't checked, so the caller must pass one for which is_layer_target() holds.
        return ControlTarget(kind, layer.get(), 0);
    }
    static constexpr ControlTarget clip_slot_trigger(base::LayerIndex layer, size_t slot) {
        return ControlTarget(Kind::ClipSlotTrigger, layer.get(), slot);
    }
    static constexpr ControlTarget clip_scene_trigger(size_t scene) {
        return ControlTarget(Kind::ClipSceneTrigger, 0, scene);
    }
    // Meant for kinds without numbers. A kind that uses them can be built too, and then refers to
    // layer 0 and index 0.
    static constexpr ControlTarget plain(Kind kind) { return ControlTarget(kind); }

    constexpr Kind kind() const { return kind_; }
    constexpr bool is_layer_target() const {
        return kind_ >= Kind::LayerOpacity && kind_ <= Kind::LayerKaleidoscope;
    }
    // For layer targets and slot triggers.
    constexpr base::LayerIndex layer() const { return base::LayerIndex(layer_); }
    // Slot and scene share one field, so check kind() before reading either.
    constexpr size_t slot() const { return index_; }
    constexpr size_t scene() const { return index_; }

    std::string label() const;
    std::string_view template_key() const;
    std::pair<float, float> range() const;
    bool is_trigger() const;
    bool supports_note_binding() const { return is_trigger(); }
    // LayerOpacity(LayerIndex(0)), ClipSlotTrigger { layer: LayerIndex(0), slot: 3 }, Crossfader.
    std::string debug() const;

    constexpr bool operator==(const ControlTarget&) const = default;
    size_t hash() const;

  private:
    constexpr explicit ControlTarget(Kind kind, size_t layer = 0, size_t index = 0)
        : kind_(kind), layer_(layer), index_(index) {}
    Kind kind_;
    size_t layer_ = 0;
    size_t index_ = 0;
};

struct ControlTargetHash {
    size_t operator()(const ControlTarget& t) const { return t.hash(); }
};

enum class ControllerModel : uint8_t { LaunchpadX, LaunchpadMiniMk3, LaunchpadMk2, ApcMiniMk2 };

std::string_view label(ControllerModel model);
std::string_view debug_name(ControllerModel model);

}  // namespace vantrel::core::app
