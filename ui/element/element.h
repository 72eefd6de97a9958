#pragma once
// The element tree: what a view function returns. Plain data, built fresh on
// every rebuild and realised onto persistent widgets by ui/qt/. Children are
// matched by position and kind; nodes with an id also match by id.

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/time.h"
#include "ui/element/display_list.h"
#include "ui/element/geometry.h"
#include "ui/element/input_event.h"
#include "ui/element/message.h"
#include "ui/element/style.h"

namespace vantrel::ui::element {

class Element;

template <class T, class V>
struct is_alternative;
template <class T, class... Ts>
struct is_alternative<T, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {
};

template <class T>
struct is_node;
template <class T>
constexpr bool is_node_v = is_node<std::decay_t<T>>::value;
template <class T>
constexpr bool is_element_like_v = is_node_v<T> || std::is_same_v<std::decay_t<T>, Element>;

// One owned child with value semantics (copies deeply).
class Box {
  public:
    Box();
    template <class E>
    requires is_element_like_v<E> &&(!std::is_same_v<std::decay_t<E>, Box>)Box(E&& e);
    Box(const Box& o);
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& o);
    Box& operator=(Box&&) noexcept = default;
    ~Box();
    const Element& operator*() const { return *ptr_; }
    const Element* operator->() const { return ptr_.get(); }
    Element& operator*() { return *ptr_; }

  private:
    std::unique_ptr<Element> ptr_;
};

struct Empty {};

struct Column {
    std::vector<Element> children;
    float spacing = 0;
    Padding padding;
    Length width = shrink();
    Length height = shrink();
    Align align_x = Align::Start;
    std::optional<float> max_width;
};

struct Row {
    std::vector<Element> children;
    float spacing = 0;
    Padding padding;
    Length width = shrink();
    Length height = shrink();
    Align align_y = Align::Start;
};

struct Container {
    Box child;
    std::string id;
    Padding padding;
    Length width = shrink();
    Length height = shrink();
    std::optional<float> max_width;
    std::optional<float> max_height;
    Align align_x = Align::Start;
    Align align_y = Align::Start;
    ContainerStyle style;
};

struct Text {
    std::string content;
    float size = 14;
    FontKind font = FontKind::Default;
    std::optional<Color> color;  // absent: the enclosing container's or button's text colour
    Length width = shrink();
    Length height = shrink();
    Align align_x = Align::Start;
    Align align_y = Align::Start;
    // Breaks between words to fit the width it is given, growing downwards,
    // instead of running past the edge (messages of unknown length).
    bool wrap = false;
};

struct Button {
    Box content;
    std::optional<Message> on_press;  // absent: the disabled look, no press
    Padding padding = Padding(5, 10);
    Length width = shrink();
    Length height = shrink();
    ButtonStyleFn style;
    // The button that sends `m` when pressed.
    Button sends(Message m) && {
        on_press = std::move(m);
        return std::move(*this);
    }
};

// A text input whose typing stays in its widget: the draft is the widget's
// own until the program turns it into messages, and a rebuild tells the
// program what the field stands for now. Qt-free, so tests drive it directly.
class TextEntryProgram {
  public:
    virtual ~TextEntryProgram() = default;
    virtual std::any create_state() const = 0;
    // The view met the widget again, built from this program.
    virtual void rebuilt(std::any& state) const = 0;
    virtual std::string shown(const std::any& state) const = 0;
    virtual bool invalid(const std::any& state) const = 0;
    // False: the input is read-only.
    virtual bool editable(const std::any& state) const = 0;
    virtual void focused(std::any& state, std::vector<Message>& publish) const = 0;
    virtual void edited(std::any& state, std::string text) const = 0;
    // Enter. True: the input gives the keyboard up.
    virtual bool submit(std::any& state, std::vector<Message>& publish) const = 0;
    // Escape, Tab, or the keyboard gone elsewhere.
    virtual void cancel(std::any& state, std::vector<Message>& publish) const = 0;
};

struct TextInput {
    std::string id;
    std::string placeholder;
    std::string value;
    MessageFn<std::string> on_input;  // absent: read-only
    std::optional<Message> on_submit;
    float size = 12;
    std::optional<float> line_height;
    FontKind font = FontKind::Default;
    Padding padding = Padding(5);
    Length width = fill();
    InputStyleFn style;
    // Present: the widget keeps the typing and `on_input`/`on_submit` are unused.
    std::shared_ptr<const TextEntryProgram> entry;
    // The border of every state while the entry's draft is invalid.
    Color invalid_border{};
};

struct Slider {
    float min = 0;
    float max = 1;
    float value = 0;
    float step = 0.01f;
    std::optional<float> shift_step;  // the step while Shift is held
    MessageFn<float> on_change;
    std::optional<Message> on_release;
    Length width = fill();
    float height = 18;
    SliderStyleFn style;
    // Read at every redraw: a value the slider moves to by itself (a playhead),
    // unless the operator is dragging it. Absent: the value is the built one.
    std::function<std::optional<float>()> follow;
};

struct PickList {
    std::vector<std::string> options;
    std::optional<size_t> selected;
    std::string placeholder;
    std::optional<std::string> face;  // a fixed face text instead of the selection
    MessageFn<size_t> on_select;
    float text_size = 12;
    Padding padding = Padding(5, 10);
    Length width = shrink();
    PickListStyleFn style;
    std::optional<MenuAppearance> menu;
};

enum class ScrollDirection : uint8_t { Vertical, Horizontal, Both };

struct Scrollbar {
    float width = 10;
    float scroller_width = 10;
    float margin = 0;
    float spacing = 0;  // gap between the content and the bar; 0 lays the bar over it
    bool operator==(const Scrollbar&) const = default;
};

struct Scrollable {
    Box content;
    std::string id;
    ScrollDirection direction = ScrollDirection::Vertical;
    Scrollbar scrollbar;
    Length width = fill();
    Length height = fill();
    // Sent with the vertical offset in pixels whenever it changes.
    MessageFn<float> on_scrolled;
};

// Layers drawn over each other, the first lowest; each gets the whole area.
struct Stack {
    std::vector<Element> layers;
    Length width = shrink();
    Length height = shrink();
    // Layers above the first take the pointer only where they draw or react
    // (menus over the window); elsewhere it reaches the layers below.
    bool pass_through = false;
};

// A row whose items continue on a further line when the next one does not
// fit; `spacing` between items and between lines. Sized to its content.
struct Wrap {
    std::vector<Element> children;
    float spacing = 0;
    Align align_y = Align::Center;
};

// The tab row and the runtime bar on one 35 px row when `capacity` (never
// drawn: the widest the bar can become) fits beside the tabs, else the bar
// on a second row under them. Fills the width.
struct MenuBarLayout {
    Box tabs;
    Box runtime;
    Box capacity;
};

// Measures its alternatives and reserves the largest; draws nothing.
struct CapacityChoice {
    std::vector<Element> alternatives;
};

// Reserves the tallest a wrapping row of its children can become at the
// width it is given; draws nothing.
struct WrappingCapacity {
    std::vector<Element> children;
    float spacing = 0;
};

// Drawn from the instant of its latest redraw (absent before the first);
// asks for its next redraw at the instant `next_redraw` names, so it steps
// on time without a rebuild or a periodic timer.
struct TimedDrawing {
    std::function<void(std::optional<base::Instant> redraw_at, Size size, DisplayList& out)> draw;
    std::function<std::optional<base::Instant>(base::Instant redraw_at)> next_redraw;
    float width = 0;
    float height = 0;
};

struct Space {
    Length width = shrink();
    Length height = shrink();
};

// A tip shown under the pointer while it is over the content: no delay, no
// gap, kept inside the window.
struct Tooltip {
    Box content;
    Box tip;
    std::optional<float> max_width;
};

struct MouseArea {
    Box content;
    std::optional<Message> on_enter;
    std::optional<Message> on_exit;
    std::optional<Message> on_press;
    std::optional<Message> on_release;
};

// Where a canvas is when an event reaches it: its size, the part of it the
// window shows (in its own coordinates; empty when none) and the instant.
struct CanvasFrame {
    Size size;
    Rect visible;
    base::Instant now;
};

// The mouse cursor a canvas program asks for over itself.
enum class CanvasCursor : uint8_t { Default, ResizeHorizontal, Grabbing, Grab, Pointing };

// A canvas program draws a display list and handles its own pointer events.
// Its state lives in the realised widget and is created afresh when the
// program's type changes.
class CanvasProgram {
  public:
    virtual ~CanvasProgram() = default;
    virtual std::any create_state() const { return {}; }
    virtual void draw(const std::any& state, Size size, DisplayList& out) const = 0;
    // Returns true when the event was captured.
    virtual bool update(std::any& /*state*/, const InputEvent& /*event*/, Size /*size*/,
                        std::vector<Message>& /*publish*/) const {
        return false;
    }
    // `update` for programs that need to know what of them is on screen.
    virtual bool update_in(std::any& state, const InputEvent& event, const CanvasFrame& frame,
                           std::vector<Message>& publish) const {
        return update(state, event, frame.size, publish);
    }
    // Just before each paint; the instant of the next paint the program wants
    // without being told of any change (a playhead moving on), or none.
    virtual std::optional<base::Instant> redraw_requested(std::any& /*state*/,
                                                          const CanvasFrame& /*frame*/) const {
        return std::nullopt;
    }
    // Pointer moves and releases anywhere in the window reach the program (in
    // its coordinates), not only those over it: it follows a drag that began
    // elsewhere.
    virtual bool follows_window_pointer() const { return false; }
    // Asked after every event.
    virtual CanvasCursor cursor(const std::any& /*state*/) const { return CanvasCursor::Default; }
};

struct Canvas {
    std::shared_ptr<const CanvasProgram> program;
    Length width = fill();
    Length height = fixed(100);
};

// Built from the size it is given, again whenever that size changes.
struct Responsive {
    std::function<Element(Size)> build;
    // Width only: the height is the built child's own, not the space offered.
    bool height_follows_content = false;
};

// Built and diffed only when its key differs from the one realised before.
struct Lazy {
    uint64_t key = 0;
    std::function<Element()> build;
};

struct ImageData {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

// Pixels are shared, never copied. Two handles over the same pixels can still
// differ in identity, which is what the realisation compares.
struct Image {
    std::shared_ptr<const ImageData> data;
    uint64_t identity = 0;
    Length width = shrink();
    Length height = shrink();
};

enum class IconKind : uint8_t { Loop, Play, Pause, Reset, MoveLeft, MoveRight };

struct Icon {
    IconKind kind = IconKind::Play;
    std::optional<Color> tint;  // absent: the drawing's own black
    float size = 16;
};

// A text computed when drawn (a running clock), so it moves without a
// rebuild; laid out at the size of `fallback`, which it also shows when the
// live text is absent. It asks for its next redraw itself.
struct LiveText {
    std::string fallback;
    std::function<std::optional<std::string>()> live;
    float size = 11;
    std::optional<float> line_height;
    FontKind font = FontKind::Monospace;
};

// Pictures arriving from elsewhere (the render thread's read-back), latest
// first. The realisation paints the newest one and tells the source the size
// it is shown at.
class ImageFeed {
  public:
    virtual ~ImageFeed() = default;
    // Changes whenever a newer picture is there.
    virtual uint64_t generation() const = 0;
    virtual void shown_at(Size /*logical*/, float /*device_pixel_ratio*/) {}
};

struct LiveImage {
    std::shared_ptr<ImageFeed> feed;
    Length width = fill();
    Length height = fill();
};

// A named region whose realisation costs are recorded (`record` false: only
// wrapped, nothing recorded).
struct RegionTimed {
    Box content;
    std::string name;
    bool record = false;
};

// A subtree whose layout is reused while `revision` (the view's word that
// nothing in it changed) and the limits its parent offers stay the same and
// nothing inside asks for a new one; each layout pass is counted as an event
// under `hit_key` or `miss_key` (static texts).
struct CachedLayout {
    Box content;
    uint64_t revision = 0;
    std::string_view hit_key;
    std::string_view miss_key;
};

// Custom widgets of the kit. Their interaction logic lives in ui/kit/.

struct TouchScrollGate {
    Box content;
};

struct DockResizeFrame {
    Box content;
    bool open = true;
    std::optional<uint16_t> height;
    MessageFn<uint16_t> on_resized;
    std::optional<Message> on_resize_ended;
};

struct AspectFit {
    Box content;
    float aspect = 16.0f / 9.0f;
    float max_height = 420;
};

struct ControlHitArea {
    Box content;
};

enum class DragSignal : uint8_t { None, Started, Released, Canceled };

struct LibraryDragSurface {
    Box content;
    bool dragging = false;
    // Which of the content's messages start or end a drag.
    std::function<DragSignal(const Message&)> classify;
    MessageFn<Point> on_moved;
    Message on_released;
    Message on_canceled;
};

// Makes one pointer drag over its content one run of edits: while a press
// that began inside is held, each content message that `rewrite` answers is
// replaced by the answer, and `on_end` opens and closes the run.
struct MappingGestureSurface {
    Box content;
    // A rebuild under another id forgets a held drag: its run is over.
    uint64_t gesture_id = 0;
    std::function<std::optional<Message>(const Message&)> rewrite;
    Message on_end;
};

// A card floating over its stack, following the pointer (the drag ghost).
struct PointerFollower {
    Box content;
    Point pointer;
    float offset = 18;
    float margin = 4;
};

using Node = std::variant<Empty, Column, Row, Container, Text, Button, TextInput, Slider, PickList,
                          Scrollable, Stack, Space, Tooltip, MouseArea, Canvas, Responsive, Lazy,
                          Image, Icon, TouchScrollGate, DockResizeFrame, AspectFit, ControlHitArea,
                          LibraryDragSurface, PointerFollower, LiveText, LiveImage, RegionTimed,
                          CachedLayout, Wrap, MenuBarLayout, CapacityChoice, WrappingCapacity,
                          TimedDrawing, MappingGestureSurface>;

template <class T>
struct is_node : is_alternative<T, Node> {};

class Element {
  public:
    Element() = default;
    template <class N>
    requires is_node_v<N> Element(N&& n) : node_(std::forward<N>(n)) {}

    size_t kind() const { return node_.index(); }
    const Node& node() const { return node_; }
    Node& node() { return node_; }
    template <class N>
    const N* as() const {
        return std::get_if<N>(&node_);
    }
    template <class N>
    N* as() {
        return std::get_if<N>(&node_);
    }
    bool is_empty() const { return std::holds_alternative<Empty>(node_); }
    // The widget id of containers, text inputs and scrollables; empty otherwise.
    const std::string& id() const;

  private:
    Node node_;
};

template <class T, class V>
struct alternative_index;
template <class T, class... Ts>
struct alternative_index<T, std::variant<Ts...>> {
    static constexpr size_t value = [] {
        constexpr bool same[] = {std::is_same_v<T, Ts>...};
        for (size_t i = 0; i < sizeof...(Ts); ++i)
            if (same[i]) return i;
        return sizeof...(Ts);
    }();
};

// The kind index of a node type, as `Element::kind` reports it.
template <class N>
constexpr size_t kind_of() {
    return alternative_index<N, Node>::value;
}

template <class E>
requires is_element_like_v<E> &&(!std::is_same_v<std::decay_t<E>, Box>)Box::Box(E&& e)
    : ptr_(std::make_unique<Element>(std::forward<E>(e))) {}

// Walks the tree depth first, lazy and responsive nodes expanded (responsive
// ones at `size`). Stops when `visit` returns true; returns whether it did.
bool walk(const Element& root, const std::function<bool(const Element&)>& visit,
          Size size = {1920, 1080});

// Queries for view tests.
std::optional<Element> find_by_id(const Element& root, std::string_view id);
// The first button whose content holds a text equal to `label`.
std::optional<Button> find_button(const Element& root, std::string_view label);
std::vector<std::string> texts(const Element& root);

}  // namespace vantrel::ui::element
