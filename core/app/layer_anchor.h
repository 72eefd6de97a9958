#pragma once
// Which canvas preset a layer's placement matches, so the Transform tab can
// show the preset it sits on.

#include <cstddef>
#include <optional>

#include "core/app/deck_model.h"
#include "core/app/deck_types.h"

namespace vantrel::core::app {

inline constexpr size_t LAYER_ANCHOR_COUNT = 24;

// None while pinned or rotated by 0.0005° or more; else the first preset, in
// declared order, whose position and scale each lie within 0.0005 of the
// transform's; none when no preset does.
std::optional<LayerAnchor> anchor_for_transform(const LayerTransform& transform, bool pinned);

}  // namespace vantrel::core::app
