#pragma once
// Validation and editing of polygon mask sets, and the mask edit plan applied to
// one owner's set and selection. Layer masks live in layer UV (0..1), output masks
// in canvas space (-1..1). Refused edits leave the set unchanged.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

#include "core/app/mapping_records.h"

namespace vantrel::core::app {

struct MaskSelection {
    size_t mask = 0;
    size_t point = 0;
    bool operator==(const MaskSelection&) const = default;
};

namespace mask_set {

// `output` selects the owner's coordinate range.
float clamp_coord(float value, bool output);
// The candidate normalised, or nothing when it is invalid.
std::optional<PolygonMask> validated(const PolygonMask& candidate, bool output);
// The first MASKS_PER_OWNER valid candidates, normalised, in input order.
MaskSet create(const std::vector<std::optional<PolygonMask>>& candidates, bool output);
// A template's mask array: unreadable elements count as invalid candidates;
// anything other than an array gives an empty set.
MaskSet from_json(const nlohmann::ordered_json& array, bool output);
MaskSet sanitized(const MaskSet& masks, bool output);

PolygonMask new_mask(bool output);
void set_point(MaskSet& masks, bool output, size_t mask, size_t point, Point2 position);
// Whether a mask was added.
bool add(MaskSet& masks, bool output);
void remove(MaskSet& masks, size_t mask);  // the "delete" edit
void clear(MaskSet& masks);
// Whether the mask differs from before.
bool set_param(MaskSet& masks, size_t mask, const MaskParam& param);
// Inserts the midpoint of `point` and its successor after `point`; whether it did.
bool insert_point(MaskSet& masks, size_t mask, size_t point);
void remove_point(MaskSet& masks, size_t mask, size_t point);

}  // namespace mask_set

// Nothing for an empty set; otherwise limited to the last mask and its last point.
std::optional<MaskSelection> reconcile_mask_selection(const MaskSet& masks,
                                                      std::optional<MaskSelection> selection);

struct MaskEditAdd {
    bool operator==(const MaskEditAdd&) const = default;
};
struct MaskEditDelete {
    size_t mask = 0;
    bool operator==(const MaskEditDelete&) const = default;
};
struct MaskEditClear {
    bool operator==(const MaskEditClear&) const = default;
};
struct MaskEditSetParam {
    size_t mask = 0;
    MaskParam param;
    bool operator==(const MaskEditSetParam&) const = default;
};
struct MaskEditSetPointAxis {
    size_t mask = 0;
    size_t point = 0;
    size_t axis = 0;  // 0 = x, 1 = y
    float value = 0;
    bool operator==(const MaskEditSetPointAxis&) const = default;
};
struct MaskEditSetPointPosition {
    size_t mask = 0;
    size_t point = 0;
    Point2 position{};  // canvas coordinates for both owners
    bool operator==(const MaskEditSetPointPosition&) const = default;
};
struct MaskEditInsertPoint {
    size_t mask = 0;
    size_t point = 0;  // insert after this point
    bool operator==(const MaskEditInsertPoint&) const = default;
};
struct MaskEditRemovePoint {
    size_t mask = 0;
    size_t point = 0;
    bool operator==(const MaskEditRemovePoint&) const = default;
};
struct MaskEditSelectPoint {
    size_t mask = 0;
    size_t point = 0;
    bool operator==(const MaskEditSelectPoint&) const = default;
};
using MaskRuntimeEdit = std::variant<MaskEditAdd, MaskEditDelete, MaskEditClear, MaskEditSetParam,
                                     MaskEditSetPointAxis, MaskEditSetPointPosition,
                                     MaskEditInsertPoint, MaskEditRemovePoint, MaskEditSelectPoint>;

struct MaskRuntimePlan {
    MaskOwner owner;
    MaskRuntimeEdit edit;
    bool operator==(const MaskRuntimePlan&) const = default;
};

namespace mask_runtime {

// Converts a canvas point into the owner's space; nothing when no such point exists.
// For the output it is the identity; for a layer it is the layer's canvas -> UV map.
using OwnerPointAtCanvas = std::function<std::optional<Point2>(Point2 canvas, Point2 start_uv)>;

// Applies one plan's edit to the owner's set and selection (the selection is
// reconciled afterwards).
void apply_mask_edit(MaskSet& masks, bool output, std::optional<MaskSelection>& selection,
                     const MaskRuntimeEdit& edit, const OwnerPointAtCanvas& owner_point_at_canvas);

}  // namespace mask_runtime

}  // namespace vantrel::core::app
