#pragma once
// Templates to autosave and a store in a fresh folder for the recovery tests.

#include <string>

#include "base/testing/temp_dir.h"
#include "core/diagnostics/recovery_store.h"
#include "core/preset/template_file.h"

namespace vantrel::core::diagnostics::testing {

// A template that differs per `n`; `clips` makes the file larger.
inline preset::Preset show_template(int n, int clips = 4) {
    preset::PresetWireV2 wire;
    wire.bpm = 100.0f + static_cast<float>(n);
    for (int i = 0; i < clips; ++i)
        wire.clip_bank.push_back("/shows/clip-" + std::to_string(n) + "-" + std::to_string(i) +
                                 ".mov");
    return preset::Preset(std::move(wire));
}

inline ActiveRecoveryStore acquire_store(const RecoveryPaths& paths) {
    auto lease = RecoveryStoreLease::acquire(paths);
    if (!lease) throw std::runtime_error(lease.error().operator_message());
    return ActiveRecoveryStore(std::move(*lease));
}

}  // namespace vantrel::core::diagnostics::testing
