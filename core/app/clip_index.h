/*
 * Wraps scene and slot numbers in two separate types and pairs them into the address of a grid
 * cell. An index can be built from any number, so callers ask is_within() before using it as a
 * place in the grid. Opening a cell yields either a live input or a media path, and media_path_of
 * picks out the second case.
 */
#pragma once
// Addresses in the clip grid (4 scenes x 8 slots) and what a cell resolves to
// when a layer opens it.

#include <cstddef>
#include <filesystem>
#include <string>
#include <variant>

#include "core/app/live_input.h"

namespace vantrel::core::app {

inline constexpr size_t SCENE_COUNT = 4;
inline constexpr size_t SLOTS_PER_SCENE = 8;

class SceneIndex {
  public:
    constexpr SceneIndex() = default;
    // explicit keeps a bare number from turning into a scene. The value isn't checked:
    // SceneIndex(9) can be built, and is_within() then returns false.
    constexpr explicit SceneIndex(size_t n) : n_(n) {}
    constexpr size_t get() const { return n_; }
    constexpr bool is_within() const { return n_ < SCENE_COUNT; }
    constexpr auto operator<=>(const SceneIndex&) const = default;
    std::string debug() const { return "SceneIndex(" + std::to_string(n_) + ")"; }
    std::string debug_alternate() const {
        return "SceneIndex(\n    " + std::to_string(n_) + ",\n)";
    }

  private:
    size_t n_ = 0;
};

class SlotIndex {
  public:
    constexpr SlotIndex() = default;
    constexpr explicit SlotIndex(size_t n) : n_(n) {}
    constexpr size_t get() const { return n_; }
    constexpr bool is_within() const { return n_ < SLOTS_PER_SCENE; }
    constexpr auto operator<=>(const SlotIndex&) const = default;
    std::string debug() const { return "SlotIndex(" + std::to_string(n_) + ")"; }
    std::string debug_alternate() const { return "SlotIndex(\n    " + std::to_string(n_) + ",\n)"; }

  private:
    size_t n_ = 0;
};

// A whole slot of a scene; a single cell is this plus a layer.
struct ClipCellRef {
    SceneIndex scene;
    SlotIndex slot;
    // Fields compare in declaration order, so scene 0 slot 7 sorts before scene 1 slot 0. Swapping
    // the fields would change that order.
    constexpr auto operator<=>(const ClipCellRef&) const = default;
    std::string debug() const {
        return "ClipCellRef { scene: " + scene.debug() + ", slot: " + slot.debug() + " }";
    }
    // The multi-line form: one field per line, nested values indented.
    std::string debug_alternate() const {
        // The nested indices are written out by hand because their own debug_alternate() indents
        // for the outermost level, while a nested number needs eight spaces.
        return "ClipCellRef {\n    scene: SceneIndex(\n        " + std::to_string(scene.get()) +
               ",\n    ),\n    slot: SlotIndex(\n        " + std::to_string(slot.get()) +
               ",\n    ),\n}";
    }
};

struct ResolvedCellSourceLive {
    LiveInputSource source;
    bool operator==(const ResolvedCellSourceLive&) const = default;
};
struct ResolvedCellSourceMedia {
    std::filesystem::path path;
    bool operator==(const ResolvedCellSourceMedia&) const = default;
};
using ResolvedCellSource = std::variant<ResolvedCellSourceLive, ResolvedCellSourceMedia>;

// The pointer refers into source, so it's valid only while source lives and keeps its media
// alternative. A live source gives null.
inline const std::filesystem::path* media_path_of(const ResolvedCellSource& source) {
    const auto* m = std::get_if<ResolvedCellSourceMedia>(&source);
    return m ? &m->path : nullptr;
}

}  // namespace vantrel::core::app
