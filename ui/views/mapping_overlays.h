#pragma once
// The handles of the mapping editors drawn over a picture of the canvas: the
// corner-pin corners, the mesh-warp points and the selected mask's points,
// over the Output Monitor and as the editors' mini-maps, and the selected
// mask's outline on the projector. Each overlay is a canvas program: its hit
// testing and drag logic take plain pointer events, so tests feed them tables.

#include <cstdint>
#include <optional>
#include <vector>

#include "ui/element/element.h"
#include "ui/values/message.h"
#include "ui/view_model/deck_warp_state.h"

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::views {

using core::app::Point2;

struct OverlayMirror {
    bool horizontal = false, vertical = false;
    bool operator==(const OverlayMirror&) const = default;
};

// The canvas contained and centred in a widget, less a margin on every side.
struct CanvasFit {
    element::Rect area;                            // the bounds less the margin
    element::Rect fitted;                          // the canvas rectangle inside the area
    uint32_t canvas_width = 0, canvas_height = 0;  // as asked, before defaults and caps
};
CanvasFit fit_canvas(element::Size bounds, float margin, uint32_t canvas_width,
                     uint32_t canvas_height);
// Canvas point (-1..1, y up) to widget pixel, the mirror applied first.
element::Point canvas_to_pixel(const CanvasFit& fit, Point2 p, OverlayMirror mirror);
// Widget pixel to canvas point, unclamped, the mirror applied after.
Point2 pixel_to_canvas(const CanvasFit& fit, element::Point pixel, OverlayMirror mirror);

// Which gesture a drag's edits belong to, so that one drag is one undo step:
// the mapping interaction generation the view was built under and where the
// drag comes from.
struct OverlayGesture {
    uint64_t generation = 0;
    values::MappingGestureSource source = values::MappingGestureSource::OutputPreview;
};

// One edit of a drag under `g`, and the end of its run.
element::Message gesture_message(const OverlayGesture& g, core::app::AppAction action);
element::Message end_message(const OverlayGesture& g);

// The drag a handle overlay keeps in its widget between events.
struct HandleDragState {
    // What the drag belongs to (owner and layer, mask, mirror); a rebuild for
    // another key ends it. Absent: nothing seen yet.
    std::optional<std::vector<uint64_t>> key;
    bool dragging = false;
    size_t handle = 0;  // a corner, a mesh handle's index or a mask point index
    bool claimed = false;
    bool hovering = false;
};

enum class OverlayCursor : uint8_t { None, OpenHand, Grabbing };

// The common event handling of the three handle overlays.
class HandleOverlay : public element::CanvasProgram {
  public:
    std::any create_state() const override { return HandleDragState{}; }
    bool update(std::any& state, const element::InputEvent& event, element::Size size,
                std::vector<element::Message>& publish) const override;
    OverlayCursor cursor(const std::any& state, element::Point position, element::Size size) const;

    std::optional<OverlayGesture> gesture;  // absent: plain dispatches (a mini-map)

  protected:
    virtual std::vector<uint64_t> key() const = 0;
    // False: no selection to edit (the mask overlay without a mask).
    virtual bool active() const { return true; }
    virtual float margin() const = 0;
    virtual std::optional<size_t> hit(element::Size size, element::Point cursor) const = 0;
    virtual std::optional<core::app::AppAction> select_action(size_t handle) const = 0;
    virtual core::app::AppAction move_action(size_t handle, Point2 canvas) const = 0;
    virtual uint32_t canvas_width() const = 0;
    virtual uint32_t canvas_height() const = 0;
    virtual OverlayMirror overlay_mirror() const = 0;

  private:
    void send(HandleDragState& s, core::app::AppAction action,
              std::vector<element::Message>& publish) const;
    void end(HandleDragState& s, std::vector<element::Message>& publish) const;
};

class WarpCornerOverlay final : public HandleOverlay {
  public:
    base::LayerIndex layer{};
    uint32_t width = 0, height = 0;
    std::array<Point2, 4> corners{};
    uint8_t selected_corner = 0;
    OverlayMirror mirror;

    void draw(const std::any& state, element::Size size, element::DisplayList& out) const override;
    std::optional<size_t> hit(element::Size size, element::Point cursor) const override;

  protected:
    std::vector<uint64_t> key() const override;
    float margin() const override { return 0; }
    std::optional<core::app::AppAction> select_action(size_t handle) const override;
    core::app::AppAction move_action(size_t handle, Point2 canvas) const override;
    uint32_t canvas_width() const override { return width; }
    uint32_t canvas_height() const override { return height; }
    OverlayMirror overlay_mirror() const override { return mirror; }
};

class MeshWarpHandleOverlay final : public HandleOverlay {
  public:
    std::vector<view_model::MeshWarpHandleViewData> handles;
    base::LayerIndex layer{};
    uint32_t width = 0, height = 0;
    OverlayMirror mirror;
    bool editing = false;  // the Mesh tab's mini-map

    void draw(const std::any& state, element::Size size, element::DisplayList& out) const override;
    std::optional<size_t> hit(element::Size size, element::Point cursor) const override;

  protected:
    std::vector<uint64_t> key() const override;
    float margin() const override { return editing ? 6.0f : 0.0f; }
    std::optional<core::app::AppAction> select_action(size_t handle) const override;
    core::app::AppAction move_action(size_t handle, Point2 canvas) const override;
    uint32_t canvas_width() const override { return width; }
    uint32_t canvas_height() const override { return height; }
    OverlayMirror overlay_mirror() const override { return mirror; }
};

class MaskHandleOverlay final : public HandleOverlay {
  public:
    // `scope` 0 the layer's masks, 1 the output's.
    static MaskHandleOverlay make(const view_model::IcedDeckWarpState& warp, uint8_t scope,
                                  bool editing, OverlayMirror mirror);

    bool output_owner = false;
    base::LayerIndex layer{};
    bool selection_present = false;
    size_t selected_mask = 0, selected_point = 0;
    std::vector<Point2> layer_outline;
    std::vector<std::vector<Point2>> mask_outlines;
    std::vector<std::pair<size_t, Point2>> handles;
    uint32_t width = 0, height = 0;
    OverlayMirror mirror;
    bool editing = false;

    void draw(const std::any& state, element::Size size, element::DisplayList& out) const override;
    std::optional<size_t> hit(element::Size size, element::Point cursor) const override;

  protected:
    std::vector<uint64_t> key() const override;
    bool active() const override { return selection_present; }
    float margin() const override { return editing ? 6.0f : 0.0f; }
    std::optional<core::app::AppAction> select_action(size_t handle) const override;
    core::app::AppAction move_action(size_t handle, Point2 canvas) const override;
    uint32_t canvas_width() const override { return width; }
    uint32_t canvas_height() const override { return height; }
    OverlayMirror overlay_mirror() const override { return mirror; }

  private:
    core::app::MaskOwner owner() const;
};

// Draws the selected mask's outline and points on the projector; no input.
class ProjectorMaskOutline final : public element::CanvasProgram {
  public:
    std::vector<Point2> outline;
    std::vector<std::pair<size_t, Point2>> handles;
    uint32_t width = 0, height = 0;
    size_t selected_point = 0;
    OverlayMirror mirror;
    void draw(const std::any& state, element::Size size, element::DisplayList& out) const override;
};

// The overlays as the Output Monitor places them (and the Mesh tab's mini-map).
OverlayMirror overall_mirror(const shell::IcedShell& shell);
OverlayGesture overlay_gesture(const shell::IcedShell& shell, values::MappingGestureSource source);
element::Element warp_corner_handle_overlay(const view_model::IcedDeckWarpState& warp,
                                            OverlayMirror mirror, OverlayGesture gesture);
element::Element mesh_warp_handle_overlay(const view_model::IcedDeckWarpState& warp,
                                          OverlayMirror mirror, bool editing,
                                          std::optional<OverlayGesture> gesture);
element::Element mask_handle_overlay(const view_model::IcedDeckWarpState& warp, uint8_t scope,
                                     bool editing, OverlayMirror mirror,
                                     std::optional<OverlayGesture> gesture);
// The selected mask's outline for the output window, while the Masks tab is
// open and no audience override hides the program; none otherwise.
std::optional<element::Element> projector_mask_outline(const shell::IcedShell& shell);

}  // namespace vantrel::ui::views
