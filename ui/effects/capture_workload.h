#pragma once
// The saved-workload half of a capture's admission: a preset applied exactly
// as saved (no relocation, no sample or substitute media), the file sources it
// leaves on the layers, and the checks that make the measurement mean what it
// says.

#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/layer_index.h"
#include "base/runtime_options.h"
#include "core/app/deck_model.h"

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::effects {

using CaptureSources = std::vector<std::pair<base::LayerIndex, std::filesystem::path>>;

inline constexpr std::string_view HIDDEN_CPU_BASELINE_REFUSED =
    "hidden CPU baseline requires four looping sources, crossfader A, layers 1\u20132 on A and "
    "3\u20134 on B, opacity 1, no solo/bypass/modulation, preview 1 and at least 30s warm-up";

// A path a capture may measure: absolute, a readable regular file of a
// supported type. Touches the file system only once the path is absolute.
base::Result<void> validate_capture_media(const std::filesystem::path& path);

// The model's file sources, layer 1 first, checked against the plan's count
// and preview layer; a live input anywhere refuses the workload.
base::Result<CaptureSources> capture_sources_from_model(const base::CapturePlan& plan,
                                                        const core::app::AppModel& model);

// The settings the hidden CPU baseline is defined by; a NaN anywhere fails.
bool hidden_cpu_baseline_settings(const base::CapturePlan& plan, const core::app::AppModel& model);

struct AppliedCapturePreset {
    CaptureSources sources;
    // The preset file's JSON as it was read, compact.
    std::string preset_json;
};

// Loads the plan's preset into the shell with exact media and checks it.
base::Result<AppliedCapturePreset> apply_capture_preset(const base::CapturePlan& plan,
                                                        shell::IcedShell& shell);

}  // namespace vantrel::ui::effects
