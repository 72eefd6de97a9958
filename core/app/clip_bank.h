#pragma once
// The clip grid: four scenes of eight slots, and in every slot one cell per
// layer plus one shared cell. Media records are shared between the cell and any
// snapshot, binding or undo entry taken from it, and copied on write, so a
// handle taken earlier never sees a later edit and tells by identity whether it
// is still current.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/layer_index.h"
#include "base/media_prep_format.h"
#include "core/app/clip_index.h"
#include "core/app/live_input.h"
#include "core/app/media_reference.h"
#include "core/app/sequence.h"

namespace vantrel::core::app {

// A thumbnail: unpremultiplied RGBA; copies share the pixel buffer.
struct UiImage {
    std::shared_ptr<const std::vector<uint8_t>> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const UiImage&) const = default;
};

struct ClipCellMedia {
    std::optional<std::filesystem::path> path;
    std::optional<MediaReference> reference;
    SharedSequence sequence;

    // It names a source: a reference or a stored path.
    bool has_truth() const { return reference.has_value() || path.has_value(); }
    // The absolute reference's path, else the stored path.
    const std::filesystem::path* absolute_reference_or_path() const;
};

using CellMediaHandle = std::shared_ptr<ClipCellMedia>;

struct ClipCellSourceIdentityMedia {
    std::optional<std::filesystem::path> path;
    std::optional<MediaReference> reference;
    // References and paths compare as paths.
    bool operator==(const ClipCellSourceIdentityMedia& other) const;
};
struct ClipCellSourceIdentityLive {
    LiveInputSource source;
    bool operator==(const ClipCellSourceIdentityLive&) const = default;
};
using ClipCellSourceIdentity =
    std::variant<ClipCellSourceIdentityMedia, ClipCellSourceIdentityLive>;

class ClipCellContent {
  public:
    static ClipCellContent live(LiveInputSource source) {
        return ClipCellContent(std::move(source));
    }
    // A new, exclusively owned record; without a reference, the absolute one to the path.
    static ClipCellContent from_path_and_reference(const std::filesystem::path& path,
                                                   std::optional<MediaReference> reference);
    static ClipCellContent media_record(ClipCellMedia record) {
        return ClipCellContent(std::make_shared<ClipCellMedia>(std::move(record)));
    }

    // Copies are deep: a media record is copied into a new record (its sequence shared).
    ClipCellContent(const ClipCellContent& other);
    ClipCellContent& operator=(const ClipCellContent& other);
    ClipCellContent(ClipCellContent&&) noexcept = default;
    ClipCellContent& operator=(ClipCellContent&&) noexcept = default;

    // A light copy sharing the media record, for holders that must keep pointing at it.
    ClipCellContent retain_assignment() const;

    bool is_live() const { return std::holds_alternative<LiveInputSource>(value_); }
    const LiveInputSource* live_source() const { return std::get_if<LiveInputSource>(&value_); }
    const ClipCellMedia* media() const;
    // The record made exclusive first (copy on write).
    ClipCellMedia* media_mut();
    // The shared handle itself, for identity checks and bindings.
    const CellMediaHandle* media_handle() const { return std::get_if<CellMediaHandle>(&value_); }
    bool has_truth() const;

    ClipCellSourceIdentity source_identity() const;

  private:
    explicit ClipCellContent(LiveInputSource source) : value_(std::move(source)) {}
    explicit ClipCellContent(CellMediaHandle media) : value_(std::move(media)) {}
    std::variant<LiveInputSource, CellMediaHandle> value_;
};

struct ClipLayerState {
    std::optional<ClipCellContent> content;
    std::string detail_label;
    std::optional<UiImage> thumbnail;
    bool loaded = false;
    bool scheduled = false;
    bool path_missing = false;
    base::MediaPrepMetadata media_prep;
};

// Which cell of a slot something came from.
struct CellOriginShared {
    std::optional<base::LayerIndex> shared_layer;
    bool operator==(const CellOriginShared&) const = default;
};
struct CellOriginLayer {
    base::LayerIndex layer;
    bool operator==(const CellOriginLayer&) const = default;
};
using CellOrigin = std::variant<CellOriginShared, CellOriginLayer>;

struct ClipCellMediaBinding {
    CellOrigin cell;
    CellMediaHandle media;
};

struct ClipCellContentSnapshot {
    CellOrigin origin;
    ClipCellContent content;  // its media record is shared with the slot
};

using MediaResolver = std::function<std::optional<std::filesystem::path>(const MediaReference&)>;
using MediaReplacements = std::vector<std::pair<std::filesystem::path, std::filesystem::path>>;

class ClipSlot {
  public:
    ClipSlot();

    std::optional<base::LayerIndex> shared_layer;
    std::optional<ClipCellContent> shared;
    std::string shared_detail_label;
    std::optional<UiImage> shared_thumbnail;
    bool shared_path_missing = false;
    base::MediaPrepMetadata shared_media_prep;
    // Grows, never shrinks.
    base::LayerValues<ClipLayerState> layers;

    const ClipLayerState* layer_state(base::LayerIndex layer) const { return layers.get(layer); }
    ClipLayerState* layer_state_mut(base::LayerIndex layer) { return layers.get_mut(layer); }

    // Queries (never change the slot).
    const ClipCellContent* content_for_layer(base::LayerIndex layer) const;
    const LiveInputSource* live_source_for_layer(base::LayerIndex layer) const;
    SharedSequence sequence_for_layer(base::LayerIndex layer) const;
    std::optional<ClipCellSourceIdentity> source_identity_for_layer(base::LayerIndex layer) const;
    bool has_source_truth_for_layer(base::LayerIndex layer) const;
    bool has_any_cell_source() const;
    bool plays_media_path_on_layer(base::LayerIndex layer, const std::filesystem::path& path) const;
    const std::filesystem::path* materialized_media_path_for_layer(base::LayerIndex layer) const;
    std::optional<std::filesystem::path> layer_absolute_reference_or_materialized_path_for_layer(
        base::LayerIndex layer) const;
    const std::filesystem::path* shared_absolute_reference_or_path() const;
    std::optional<ResolvedCellSource> resolved_source_for_layer(base::LayerIndex layer,
                                                                const MediaResolver& resolve) const;
    std::optional<std::filesystem::path> resolved_path_for_layer(
        base::LayerIndex layer, const MediaResolver& resolve) const;
    std::optional<ClipCellContentSnapshot> snapshot_layer_content(base::LayerIndex layer) const;
    std::vector<ClipCellMediaBinding> media_bindings_for_path(
        const std::filesystem::path& path) const;
    bool media_binding_applies_to_layer(const ClipCellMediaBinding& binding,
                                        base::LayerIndex layer) const;
    bool matches_media_binding(const ClipCellMediaBinding& binding) const;
    bool has_shared_media_reference() const;

    std::optional<bool> loaded_on_opt(base::LayerIndex layer) const;
    std::optional<bool> scheduled_on_opt(base::LayerIndex layer) const;
    std::optional<bool> path_missing_on_opt(base::LayerIndex layer) const;
    std::optional<base::MediaPrepMetadata> layer_media_prep_opt(base::LayerIndex layer) const;
    // Unknown for a layer without an entry.
    base::MediaPrepMetadata layer_media_prep(base::LayerIndex layer) const;

    // Changes. Setters of one layer's fields do nothing for a layer without an entry.
    void ensure_layer_capacity(base::LayerIndex layer);
    void set_layer_thumbnail(base::LayerIndex layer, std::optional<UiImage> thumbnail);
    void set_layer_detail_label(base::LayerIndex layer, std::string label);
    void set_layer_live_source(base::LayerIndex layer, LiveInputSource source);
    void clear_live_source_for_layer(base::LayerIndex layer);
    void clear_layer_media_cell(base::LayerIndex layer);
    void set_layer_media_path_and_optional_reference(base::LayerIndex layer,
                                                     const std::filesystem::path& path,
                                                     std::optional<MediaReference> reference);
    void set_layer_media_path_and_reference(base::LayerIndex layer,
                                            const std::filesystem::path& path,
                                            MediaReference reference) {
        set_layer_media_path_and_optional_reference(layer, path, std::move(reference));
    }
    void set_sequence_for_layer(base::LayerIndex layer, SharedSequence sequence);
    void set_shared_media_path_and_optional_reference(const std::filesystem::path& path,
                                                      std::optional<MediaReference> reference);
    void set_shared_media_path_and_reference(const std::filesystem::path& path,
                                             MediaReference reference) {
        set_shared_media_path_and_optional_reference(path, std::move(reference));
    }
    void set_shared_media_reference(MediaReference reference);
    void clear_shared_media_path_and_reference();
    // No owner, no content, no thumbnail, no label, preparation unknown.
    void clear_shared_cell();
    void promote_layer_source_to_shared(base::LayerIndex layer);
    void materialize_shared_source_for_layer(base::LayerIndex layer);
    void renew_media_bindings();
    void set_loaded_on(base::LayerIndex layer, bool flag);
    void set_scheduled_on(base::LayerIndex layer, bool flag);
    void set_path_missing_on(base::LayerIndex layer, bool flag);
    void set_layer_media_prep(base::LayerIndex layer, base::MediaPrepMetadata value);
    void set_loaded_on_if_present(base::LayerIndex layer, bool flag) { set_loaded_on(layer, flag); }
    void set_scheduled_on_if_present(base::LayerIndex layer, bool flag) {
        set_scheduled_on(layer, flag);
    }
    void reset_loaded_flags();
    void reset_scheduled_flags();
    void set_layer_media_reference(base::LayerIndex layer, MediaReference reference);
    void remove_sequence_for_layer(base::LayerIndex layer);
    void restore_layer_content(base::LayerIndex layer,
                               const std::optional<ClipCellContent>& content);
    // Both entries must exist; otherwise nothing changes and false is returned.
    bool swap_layer_states(ClipSlot& other, base::LayerIndex layer);
    // Rewrites the bound cell's media (and its sequence's clips) to the
    // replacements; the cell's binding after the rewrite, or none when the
    // cell no longer holds the bound record.
    std::optional<ClipCellMediaBinding> replace_media_if_binding(
        const ClipCellMediaBinding& binding, const MediaReplacements& replacements);

  private:
    // The media record currently in the cell a binding names, if any.
    const CellMediaHandle* bound_record(const CellOrigin& cell) const;
    bool shared_serves(base::LayerIndex layer) const {
        return shared.has_value() && (!shared_layer || *shared_layer == layer);
    }
    void clear_missing_for_shared_layers();
};

class ClipBank {
  public:
    ClipBank() = default;

    const ClipSlot* slot(SlotIndex i) const { return i.is_within() ? &slots_[i.get()] : nullptr; }
    ClipSlot* slot_mut(SlotIndex i) { return i.is_within() ? &slots_[i.get()] : nullptr; }
    // Exchanges two slots and renews both slots' media records, so bindings taken
    // before no longer match the moved cells. An index outside the bank is an error.
    base::Result<void> swap(SlotIndex a, SlotIndex b);

    std::array<ClipSlot, SLOTS_PER_SCENE>& slots() { return slots_; }
    const std::array<ClipSlot, SLOTS_PER_SCENE>& slots() const { return slots_; }

  private:
    std::array<ClipSlot, SLOTS_PER_SCENE> slots_{};
};

class ClipScenes {
  public:
    const ClipBank* scene(SceneIndex i) const {
        return i.is_within() ? &scenes_[i.get()] : nullptr;
    }
    ClipBank* scene_mut(SceneIndex i) { return i.is_within() ? &scenes_[i.get()] : nullptr; }
    const ClipSlot* slot(ClipCellRef cell) const {
        const ClipBank* b = scene(cell.scene);
        return b ? b->slot(cell.slot) : nullptr;
    }
    ClipSlot* slot_mut(ClipCellRef cell) {
        ClipBank* b = scene_mut(cell.scene);
        return b ? b->slot_mut(cell.slot) : nullptr;
    }
    std::array<ClipBank, SCENE_COUNT>& banks() { return scenes_; }
    const std::array<ClipBank, SCENE_COUNT>& banks() const { return scenes_; }

  private:
    std::array<ClipBank, SCENE_COUNT> scenes_{};
};

class ClipSceneNames {
  public:
    const std::string* get(SceneIndex i) const {
        return i.is_within() ? &names_[i.get()] : nullptr;
    }
    void set(SceneIndex i, std::string name) {
        if (i.is_within()) names_[i.get()] = std::move(name);
    }

  private:
    std::array<std::string, SCENE_COUNT> names_{};
};

bool same_source_identity(const std::optional<ClipCellSourceIdentity>& a,
                          const std::optional<ClipCellSourceIdentity>& b);

}  // namespace vantrel::core::app
