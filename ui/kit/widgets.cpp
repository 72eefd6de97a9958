/*
 * Builds styled element trees for the views by filling in Button, Container, Row, Column and
 * Tooltip values. Label variants wrap their text with caption and pass it on, so that most buttons
 * end in kit_button and the chips in chip_frame, where padding and style are set. Elements are
 * taken by value and moved into their parent, so an argument is spent once it has been passed on.
 * The image builders at the end differ in how they choose an identity, and one of them keeps a
 * process-wide counter, the only state held here.
 */
#include "ui/kit/widgets.h"

#include <atomic>

#include "core/app/clip_bank.h"
#include "core/settings/settings_save_queue.h"
#include "ui/kit/ui_image.h"

namespace vantrel::ui::kit {

using namespace element;
using namespace palette;

namespace {

Text caption(std::string label, float size = text_size::CAPTION) {
    return Text{.content = std::move(label), .size = size};
}

// Sets no message, so the caller still has to attach one with sends. The style is a function made
// from the kind, not a fixed set of colours.
Button kit_button(Element content, ButtonKind kind, Padding padding = Padding(6, 10)) {
    return Button{
        .content = std::move(content), .padding = padding, .style = button_style_fn(kind)};
}

Button label_button(std::string label, ButtonKind kind, Padding padding = Padding(6, 10)) {
    return kit_button(caption(std::move(label), text_size::BUTTON), kind, padding);
}

// Passed explicitly by the segmented and tertiary buttons. The helpers above default to Padding(6,
// 10) instead, so a builder that leaves the argument out does not get this value.
constexpr Padding DEFAULT_BUTTON_PADDING(5, 10);

}  // namespace

Element control_label(std::string label) {
    Text t = caption(std::move(label));
    t.color = MUTED_TEXT;
    return t;
}

// Colours the text itself and adds no frame, whereas a chip takes its tone from the style of the
// container around it.
Element fact(std::string label, BadgeTone tone) {
    Text t = caption(std::move(label), text_size::BUTTON);
    t.color = tone_text_color(tone);
    return t;
}

// The tone colours the text in both forms. Filled puts it on BASE, while unfilled uses the tone's
// own tint at 16% opacity. The border has no width and is there to carry the corner radius.
Element chip_frame(Element content, BadgeTone tone, bool filled) {
    ContainerStyle style;
    style.text = tone_text_color(tone);
    style.background = filled ? BASE : tone_tint(tone).with_alpha(0.16f);
    style.border = Border{Color::transparent(), 0, radius::CHIP};
    return Container{.child = std::move(content), .padding = Padding(3, 6), .style = style};
}

// The text is left without a colour of its own, because chip_frame supplies it through the
// container's text style.
Element chip(std::string label, BadgeTone tone, FontKind font, bool filled) {
    Text t = caption(std::move(label));
    t.font = font;
    return chip_frame(std::move(t), tone, filled);
}

Element badge(std::string label, BadgeTone tone) {
    return chip(std::move(label), tone, FontKind::Default, false);
}

Element metric_badge_frame(Element content) {
    return chip_frame(std::move(content), BadgeTone::Muted, true);
}

// Monospace gives every digit the same width, so a value going from 18 to 42 does not change the
// width of its label.
Element metric_badge(std::string label, BadgeTone tone) {
    return chip(std::move(label), tone, FontKind::Monospace, true);
}

MediaPrepBadgeSpec media_prep_badge_spec_for_kind(base::MediaPrepKind kind) {
    using K = base::MediaPrepKind;
    // There is no default case, which lets a compiler's switch warning point at a newly added
    // kind. A value outside the listed kinds reaches the return below and gets an empty Muted
    // label.
    switch (kind) {
        case K::Hap:
            return {"HAP", BadgeTone::Accent};
        case K::HapQ:
            return {"HAP Q", BadgeTone::Accent};
        case K::HapAlpha:
            return {"HAP Alpha", BadgeTone::Accent};
        case K::HapR:
            return {"HAP R", BadgeTone::Accent};
        case K::HapHdr:
            return {"HAP HDR", BadgeTone::Accent};
        case K::ShortGopH264:
            return {"Short GOP", BadgeTone::Accent};
        case K::PrepRecommended:
            return {"Prep recommended", BadgeTone::Violet};
    }
    return {"", BadgeTone::Muted};
}

Element media_prep_badge(std::optional<base::MediaPrepKind> kind) {
    if (!kind) return Empty{};
    MediaPrepBadgeSpec spec = media_prep_badge_spec_for_kind(*kind);
    // The label in the spec is a string_view, so it is copied into a string that the badge can
    // own.
    return badge(std::string(spec.label), spec.tone);
}

// Anything from 3 up lands on Danger, so a status of 7 looks the same as a status of 3.
BadgeTone status_badge_tone(uint8_t status_tone) {
    switch (status_tone) {
        case 0:
        case 1:
            return BadgeTone::Accent;
        case 2:
            return BadgeTone::Violet;
        default:
            return BadgeTone::Danger;
    }
}

Element tooltip_card(std::string label) {
    ContainerStyle style;
    style.text = TEXT;
    style.background = RAISED;
    style.border = Border{HAIRLINE, 1, radius::CONTROL};
    return Container{.child = caption(std::move(label)), .padding = Padding(8), .style = style};
}

Element operator_tooltip(Element content, std::string label) {
    return Tooltip{.content = std::move(content), .tip = tooltip_card(std::move(label))};
}

Element icon_tooltip(Element content, std::string label) {
    Element card = tooltip_card(std::move(label));
    // The unchecked dereference relies on tooltip_card returning a Container; if that builder ever
    // returns another element type, this line has to change with it. The cap of 320 is set on the
    // card and on the tooltip, so keep the two equal.
    card.as<Container>()->max_width = 320;
    return Tooltip{.content = std::move(content), .tip = std::move(card), .max_width = 320};
}

Button action_button(std::string label) {
    return label_button(std::move(label), ButtonKind::Standard);
}
Button action_button_content(Element content) {
    return kit_button(std::move(content), ButtonKind::Standard);
}
Button primary_action_button(std::string label) {
    return primary_action_button_content(caption(std::move(label), text_size::BUTTON));
}
Button primary_action_button_content(Element content) {
    return kit_button(std::move(content), ButtonKind::Raised);
}
// The label is fixed, so the caller adds only the message.
Button matrix_secondary_button() {
    return label_button("Clear", ButtonKind::Outlined);
}
Button matrix_action_button_content(Element content) {
    return kit_button(std::move(content), ButtonKind::QuietGhost, Padding(4, 8));
}
Button danger_toggle_button(std::string label, bool on) {
    return label_button(std::move(label), on ? ButtonKind::Danger : ButtonKind::Standard);
}
// Goes through the content variant so that the mapping from on to a button kind is kept in one
// place for both.
Button outlined_toggle_button(std::string label, bool on) {
    return outlined_toggle_button_content(caption(std::move(label), text_size::BUTTON), on);
}
Button outlined_toggle_button_content(Element content, bool on) {
    return kit_button(std::move(content), on ? ButtonKind::AccentOutline : ButtonKind::Standard);
}
Button selectable_button(std::string label, bool selected) {
    return label_button(std::move(label), selected ? ButtonKind::Accent : ButtonKind::Standard);
}
Button selectable_button_content(Element content, bool selected) {
    return kit_button(std::move(content), selected ? ButtonKind::Accent : ButtonKind::Standard);
}
// An unselected segment is Ghost, where an unselected selectable_button is Standard; the shared
// background and outline come from segmented_control around the row.
Button segmented_button(std::string label, bool selected) {
    return label_button(std::move(label), selected ? ButtonKind::Accent : ButtonKind::Ghost,
                        DEFAULT_BUTTON_PADDING);
}
Button material_tertiary_button(std::string label, bool accent) {
    return label_button(std::move(label), accent ? ButtonKind::AccentText : ButtonKind::Ghost,
                        DEFAULT_BUTTON_PADDING);
}
Button material_tertiary_button_content(Element content, bool accent) {
    return kit_button(std::move(content), accent ? ButtonKind::AccentText : ButtonKind::Ghost,
                      DEFAULT_BUTTON_PADDING);
}

// Draws the group's frame only. The caller builds the row of segments and decides which one is
// selected.
Element segmented_control(Element row_of_segments) {
    ContainerStyle style;
    style.text = TEXT;
    style.background = BASE;
    style.border = Border{HAIRLINE, 1, radius::GROUP};
    return Container{.child = std::move(row_of_segments), .padding = Padding(2), .style = style};
}

// Selection changes nothing but the border. The unselected border is transparent and zero wide but
// keeps the same radius, so the corners have the same shape in both states.
Element selectable_inset_card(Element content, bool selected) {
    ContainerStyle style;
    style.text = TEXT;
    style.background = BASE;
    style.border = selected ? Border{ACCENT, 1, radius::CONTROL}
                            : Border{Color::transparent(), 0, radius::CONTROL};
    return Container{
        .child = std::move(content), .padding = Padding(8), .width = fill(), .style = style};
}

Element inset_card(Element content) {
    return selectable_inset_card(std::move(content), false);
}

Element preview_frame(std::string label, Element content) {
    Row row{.children = {caption(std::move(label)), std::move(content)}, .spacing = 6};
    return selectable_inset_card(std::move(row), false);
}

// The header is set in a fixed height of 32, so panels line up whatever their header holds. With
// 12 of padding above it and 8 of spacing below, the body starts 12 + 32 + 8 = 52 under the
// panel's top.
Element workspace_panel_with_header(Element header, Element body) {
    ContainerStyle style;
    style.text = TEXT;
    style.background = PANEL;
    style.border = Border{HAIRLINE, 1, radius::CONTROL};
    Column column{
        .children = {Container{.child = std::move(header), .width = fill(), .height = fixed(32)},
                     std::move(body)},
        .spacing = 8};
    return Container{.child = std::move(column), .padding = Padding(12), .style = style};
}

Element workspace_panel(std::string title, Element body) {
    return workspace_panel_with_header(caption(std::move(title), text_size::BUTTON),
                                       std::move(body));
}

// Sets no text colour, unlike the cards and panels above, so the content's colour has to come from
// elsewhere.
Element dialog_section(Element content) {
    ContainerStyle style;
    style.background = BASE;
    style.border = Border{Color::transparent(), 0, radius::SECTION};
    return Container{
        .child = std::move(content), .padding = Padding(12), .width = fill(), .style = style};
}

// The 2 high bar under the label is present in both states and merely turns transparent when
// unselected, so switching tabs does not change a tab's height.
Button dialog_tab(std::string label, bool selected) {
    ContainerStyle bar;
    bar.background = selected ? ACCENT : Color::transparent();
    Column column{
        .children = {Container{.child = caption(std::move(label), text_size::TAB),
                               .width = fill(),
                               .align_x = Align::Center},
                     Container{
                         .child = Space{}, .width = fill(), .height = fixed(2), .style = bar}},
        .spacing = 6};
    return Button{.content = std::move(column),
                  .padding = Padding(4, 0),
                  .width = fixed(128),
                  .style = [selected](ButtonStatus s) { return dialog_tab_style(selected, s); }};
}

// The line is a filled container 1 high that spans the full width. The column has no spacing, so
// the tabs' bars sit directly on it.
Element dialog_tab_strip(std::vector<Element> tabs) {
    ContainerStyle line;
    line.background = STRONG_HAIRLINE;
    return Column{
        .children = {
            Row{.children = std::move(tabs), .spacing = 4},
            Container{.child = Space{}, .width = fill(), .height = fixed(1), .style = line}}};
}

Button dialog_close_button(Message message) {
    Text glyph = caption("\u00d7", text_size::TITLE);
    // Filling the button and centring on both axes puts the glyph in the middle of the square. The
    // id lets the content be found by name.
    Container content{.child = std::move(glyph),
                      .id = std::string(DIALOG_CLOSE_CONTENT_ID),
                      .width = fill(),
                      .height = fill(),
                      .align_x = Align::Center,
                      .align_y = Align::Center};
    Button b = material_tertiary_button_content(std::move(content), false);
    b.width = fixed(30);
    b.height = fixed(30);
    // Replaces the tertiary button's padding of 5 and 10, which would take 10 from one side of the
    // 30 square and 20 from the other.
    b.padding = Padding(0);
    return std::move(b).sends(std::move(message));
}

// The exit is taken by value so that its message or actions can be moved out. A close button joins
// the title in the header, while actions become a footer row, so a frame has one or the other.
Element dialog_frame(std::string title, Element body, DialogSize size, DialogExit exit,
                     std::optional<float> max_height) {
    std::vector<Element> header;
    // Room for the title, the filler and the close button.
    header.reserve(3);
    header.emplace_back(caption(std::move(title), text_size::TITLE));
    std::optional<Element> footer;
    if (auto* close = std::get_if<DialogClose>(&exit)) {
        // The filler takes the free width and so pushes the close button to the far edge.
        header.push_back(Space{.width = fill()});
        header.push_back(dialog_close_button(std::move(close->message)));
    } else {
        auto& actions = std::get<DialogActions>(exit).actions;
        footer = Row{.children = std::move(actions), .spacing = 8, .align_y = Align::Center};
    }
    // The title row is 30 high with either exit, the same as the close button, so the body starts
    // at the same height in both kinds of dialog.
    Column column{.children = {Container{.child = Row{.children = std::move(header),
                                                      .spacing = 16,
                                                      .width = fill(),
                                                      .align_y = Align::Center},
                                         .width = fill(),
                                         .height = fixed(30),
                                         .align_y = Align::Center},
                               std::move(body)},
                  .spacing = 16,
                  .width = fill(),
                  // A frame of a set height hands what its title leaves to the body.
                  .height = size.height.kind == element::Length::Kind::Shrink ? element::shrink()
                                                                              : element::fill()};
    // Added last to put the actions below the body, with the column's spacing of 16 between them.
    if (footer) column.children.push_back(std::move(*footer));
    return Container{.child = std::move(column),
                     .padding = Padding(24),
                     .width = size.width,
                     .height = size.height,
                     .max_height = max_height,
                     .style = dialog_frame_style()};
}

// Returns an empty column when there is nothing to report, so a caller can place the notice
// unconditionally. The 16 high space belongs to the notice, which makes the gap below it vanish
// along with the message.
Element settings_save_notice(const core::settings::SettingsSaveStatus& status, Message retry) {
    std::optional<std::string> message = status.message();
    if (!message) return Column{};
    Row row{.children = {caption(std::move(*message))}, .spacing = 8, .align_y = Align::Center};
    // Without the button the retry message is simply dropped.
    if (status.can_retry())
        row.children.push_back(action_button("Retry saving").sends(std::move(retry)));
    return Column{.children = {std::move(row), Space{.height = fixed(16)}}};
}

element::Image ui_image_handle(std::shared_ptr<const ImageData> pixels) {
    // Relaxed order is enough because the counter only has to give out distinct numbers; no other
    // data is published through it. Two calls with the same pixels still get two identities, the
    // first call of all getting 1.
    static std::atomic<uint64_t> next_identity{1};
    return Image{.data = std::move(pixels),
                 .identity = next_identity.fetch_add(1, std::memory_order_relaxed)};
}

element::Image cached_image(std::shared_ptr<const ImageData> handle) {
    // Read before the move below. Initializers run in order, so asking the handle for its address
    // after .data has taken it would give null.
    const auto identity = reinterpret_cast<uintptr_t>(handle.get());
    return Image{.data = std::move(handle), .identity = identity};
}

element::Image ui_image_element(const core::app::UiImage& image) {
    auto data = std::make_shared<ImageData>();
    data->width = image.width;
    data->height = image.height;
    // The pixels are copied into a new ImageData on every call. A null pointer leaves rgba as it
    // was constructed, while width and height are still set.
    if (image.pixels) data->rgba = *image.pixels;
    Image out = ui_image_handle(std::move(data));
    // Replaces the one-time identity from ui_image_handle with the address of the source pixels.
    // Without this each rebuild would count as a new image, because the ImageData is new every
    // time.
    out.identity = reinterpret_cast<uintptr_t>(image.pixels.get());
    out.width = fill();
    out.height = fill();
    return out;
}

}  // namespace vantrel::ui::kit
