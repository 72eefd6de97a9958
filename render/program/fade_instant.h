#pragma once
// A program stands until the control window builds the next one, while its
// clip fades run on: the layers as they are at a frame's instant.

#include <span>
#include <vector>

#include "base/time.h"
#include "render/program/layer_input.h"

namespace vantrel::render::program {

// Every running fade's progress taken at `instant`; the rest as it is.
std::vector<ProgramPreviewLayerInput> layers_with_fades_at(
    std::span<const ProgramPreviewLayerInput> layers, base::Instant instant);

}  // namespace vantrel::render::program
