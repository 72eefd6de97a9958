#pragma once
// The Layer FX page's looks are the layer effects from Edge on.

#include "core/app/layer_effects.h"
#include "ui/view_model/view_model.h"

namespace vantrel::ui::view_model {

constexpr const core::app::LayerEffect& layer_effect(LayerLook look) {
    using K = core::app::ControlTarget::Kind;
    return core::app::layer_effect(
        static_cast<K>(static_cast<size_t>(K::LayerEdge) + static_cast<size_t>(look)));
}
static_assert(layer_effect(LayerLook::Kaleidoscope).target ==
              core::app::ControlTarget::Kind::LayerKaleidoscope);

}  // namespace vantrel::ui::view_model
