/*
 * Answers questions about a control target from one table of rows indexed by kind and built at
 * compile time. The layer rows are taken from LAYER_EFFECTS and the others from a local list. Key,
 * range and trigger flag are plain lookups, while labels and debug text add the target's own
 * numbers where the kind calls for them. The controller model names at the end don't use the
 * table.
 */
#include "core/app/control_target.h"
#include "core/app/layer_effects.h"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

namespace vantrel::core::app {

namespace {

struct Row {
    std::string_view name;
    std::string_view label;
    std::string_view key;
    float min;
    float max;
    bool trigger;
};

using K = ControlTarget::Kind;

// The layer targets' rows come from the effects.
constexpr std::array<Row, ControlTarget::KIND_COUNT> rows() {
    constexpr std::pair<K, Row> OTHERS[] = {
        {K::Crossfader, {"Crossfader", "Crossfader", "crossfader", 0, 1, false}},
        {K::ClipSlotTrigger,
         {"ClipSlotTrigger", "Layer {} Clip Slot {}", "clip_slot_trigger_v2", 0, 1, true}},
        {K::ClipSceneTrigger,
         {"ClipSceneTrigger", "Clip Scene {}", "clip_scene_trigger", 0, 1, true}},
        {K::OutputBlackout, {"OutputBlackout", "Blackout", "output_blackout", 0, 1, true}},
        {K::OutputFreeze, {"OutputFreeze", "Freeze", "output_freeze", 0, 1, true}},
        {K::OutputBlur, {"OutputBlur", "Output Blur", "output_blur", 0, 1, false}},
        {K::OutputBloom, {"OutputBloom", "Output Bloom", "output_bloom", 0, 1, false}},
        {K::SequenceGo, {"SequenceGo", "Sequence GO", "sequence_go", 0, 1, true}},
    };
    std::array<Row, ControlTarget::KIND_COUNT> out{};
    for (const auto& [kind, r] : OTHERS) out[static_cast<size_t>(kind)] = r;
    // Each effect names its own kind, so the order of LAYER_EFFECTS doesn't matter here. The
    // effect's word becomes the template key, and no layer effect is a trigger.
    for (const auto& e : LAYER_EFFECTS)
        out[static_cast<size_t>(e.target)] = {e.name, e.label, e.word, e.min, e.max, false};
    return out;
}
constexpr auto ROWS = rows();
// A kind counted in KIND_COUNT but given no row keeps an empty key, which stops the build here.
static_assert(std::ranges::none_of(ROWS, [](const Row& r) { return r.key.empty(); }));

const Row& row(ControlTarget::Kind k) {
    return ROWS[static_cast<size_t>(k)];
}

// Turns a zero-based index into the number shown in labels. The largest size_t stays as it is
// instead of wrapping round to 0.
size_t plus_one(size_t n) {
    return n == std::numeric_limits<size_t>::max() ? n : n + 1;
}

}  // namespace

std::string ControlTarget::label() const {
    switch (kind_) {
        case Kind::ClipSlotTrigger:
            return fmt::format("Layer {} Clip Slot {}", plus_one(layer_), plus_one(index_));
        case Kind::ClipSceneTrigger:
            return fmt::format("Clip Scene {}", plus_one(index_));
        default:
            return std::string(row(kind_).label);
    }
}

std::string_view ControlTarget::template_key() const {
    return row(kind_).key;
}

std::pair<float, float> ControlTarget::range() const {
    return {row(kind_).min, row(kind_).max};
}

bool ControlTarget::is_trigger() const {
    return row(kind_).trigger;
}

std::string ControlTarget::debug() const {
    const std::string_view name = row(kind_).name;
    // The table holds effect names without the "Layer" prefix, so it's added here: "Opacity"
    // becomes LayerOpacity(LayerIndex(2)).
    if (is_layer_target()) return fmt::format("Layer{}({})", name, layer().debug());
    if (kind_ == Kind::ClipSlotTrigger)
        return fmt::format("{} {{ layer: {}, slot: {} }}", name, layer().debug(), index_);
    if (kind_ == Kind::ClipSceneTrigger) return fmt::format("{}({})", name, index_);
    return std::string(name);
}

// Mixes the same three fields that operator== compares, so equal targets hash alike.
// Multiplication binds tighter than ^, so the old hash is scaled before the next field goes in,
// and the order of layer and index matters.
size_t ControlTarget::hash() const {
    size_t h = static_cast<size_t>(kind_);
    h = h * 1'000'003u ^ std::hash<size_t>{}(layer_);
    h = h * 1'000'003u ^ std::hash<size_t>{}(index_);
    return h;
}

std::string_view label(ControllerModel model) {
    switch (model) {
        case ControllerModel::LaunchpadX:
            return "Launchpad X";
        case ControllerModel::LaunchpadMiniMk3:
            return "Launchpad Mini MK3";
        case ControllerModel::LaunchpadMk2:
            return "Launchpad MK2";
        case ControllerModel::ApcMiniMk2:
            return "APC mini mk2";
    }
    // Reached only with a value outside the enum. Leaving out a default case lets compilers warn
    // when a new model isn't handled above.
    return "";
}

std::string_view debug_name(ControllerModel model) {
    switch (model) {
        case ControllerModel::LaunchpadX:
            return "LaunchpadX";
        case ControllerModel::LaunchpadMiniMk3:
            return "LaunchpadMiniMk3";
        case ControllerModel::LaunchpadMk2:
            return "LaunchpadMk2";
        case ControllerModel::ApcMiniMk2:
            return "ApcMiniMk2";
    }
    return "";
}

}  // namespace vantrel::core::app
