#pragma once
// Keeps the grid's runtime badges honest (a layer's `loaded` and `scheduled`
// flags are cleared grid-wide before the one cell that now applies is set) and
// records the outcome of a due quantized restart on the layer's UI state.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/layer_index.h"
#include "core/app/clip_bank.h"

namespace vantrel::core::app {

void clear_layer_loaded_clip_statuses(ClipScenes& scenes, base::LayerIndex layer);
void clear_layer_scheduled_clip_statuses(ClipScenes& scenes, base::LayerIndex layer);
void clear_layer_clip_statuses(ClipScenes& scenes, base::LayerIndex layer);

inline constexpr std::string_view RESTART_LABEL = "Restart";

// "{label} failed: {error}"; an error value shows only its outermost message.
std::string transport_failure_message(std::string_view label, std::string_view error);
inline std::string transport_failure_message(std::string_view label, const base::Error& error) {
    return transport_failure_message(label, error.to_string());
}
template <class E>
std::string due_restart_error_message(const E& error) {
    return transport_failure_message(RESTART_LABEL, error);
}

// The per-layer UI states are any sequence of records with `transport_error`
// (optional text) and `stopped_at_end` (flag); positions outside it do nothing.
template <class States>
void apply_due_restart_success(States& layers, size_t layer) {
    if (layer >= std::size(layers)) return;
    auto& state = layers[layer];
    state.transport_error.reset();
    state.stopped_at_end = false;
}

template <class States>
void apply_due_restart_outcome(States& layers, size_t layer, std::optional<std::string> message) {
    if (!message) {
        apply_due_restart_success(layers, layer);
        return;
    }
    if (layer >= std::size(layers)) return;
    layers[layer].transport_error = std::move(*message);
}

template <class States, class E>
void apply_due_restart_error(States& layers, size_t layer, const E& error) {
    std::string message = due_restart_error_message(error);
    if (layer >= std::size(layers)) return;
    layers[layer].transport_error = std::move(message);
}

}  // namespace vantrel::core::app
