/*
 * Builds the element tree of the Sources dock from the shell's state and keeps nothing between
 * calls. sources_workspace_view puts the toolbar above a scrollable body. For Media, the body's
 * height picks a row density, the density and scroll offset give a window of rows, and that window
 * gives the cache key under which media_entry_rows builds its rows. Row geometry, spacers and
 * window must agree, because a row's place in the list is computed and not measured. User input
 * leaves as messages attached to the elements; the views take the shell as const and change
 * nothing in it.
 */
#include "ui/views/sources_dock.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "ui/kit/layout_cache.h"
#include "ui/kit/widgets.h"
#include "ui/views/deck_seams.h"
#include "ui/views/menu_bar.h"
#include "ui/views/missing_media_panel.h"

namespace vantrel::ui::views {

using namespace element;
namespace act = core::app::action;
namespace msg = values::message;
using kit::BadgeTone;
using Prep = view_model::MediaPrepRowView;

// ---- Geometry ------------------------------------------------------------------------------

SourceRowDensity source_row_density_for_list_height(float height) {
    // The limit is exclusive: 199 gives Compact, 200 gives Regular.
    return height < 200.0f ? SourceRowDensity::Compact : SourceRowDensity::Regular;
}

// The values are row height, gap, thumbnail width and thumbnail height. The pitch is 40 + 4 = 44
// for Compact and 70 + 6 = 76 for Regular. Regular has no spare height: the thumbnail's 54 plus
// the row's padding of 8 above and below is exactly 70, so these three have to change together.
SourceRowGeometry source_row_geometry(SourceRowDensity density) {
    return density == SourceRowDensity::Compact ? SourceRowGeometry{40, 4, 48, 27}
                                                : SourceRowGeometry{70, 6, 96, 54};
}

namespace {
// Turns a position measured in rows into an index by dropping the fraction, so 94.9 gives 94. The
// test is a negation so that NaN, which fails the comparison, also gives 0; casting NaN, or a
// value of -1 or less, to size_t would be undefined.
size_t saturating_index(float value) {
    if (!(value > 0.0f)) return 0;
    return static_cast<size_t>(std::trunc(value));
}
}  // namespace

// Keeps first <= end <= rows. In Regular, 100 rows with a viewport of 380 and a stored offset of
// 760 have a content height of 100 * 76 - 6 = 7594; the offset stays 760, index 10 is at the top
// edge and 15 at the bottom edge, and the window is [6, 20).
SourceRowWindow source_row_window(size_t rows, float viewport_height, float stored_offset,
                                  SourceRowDensity density) {
    const auto g = source_row_geometry(density);
    SourceRowWindow w;
    // There is a gap between rows but none after the last, so one gap comes off. Zero rows give
    // minus one gap, which the max below turns into a scroll range of 0.
    w.content_height = static_cast<float>(rows) * g.pitch() - g.gap;
    const float viewport = std::max(viewport_height, 0.0f);
    const float max_offset = std::max(w.content_height - viewport, 0.0f);
    // A stored offset can be out of range once the list is shorter or the viewport taller, so it
    // is clamped on each call: 10000 becomes 7594 - 380 = 7214 in the example above. Unclamped, it
    // would put the window past the last row and leave it empty.
    w.offset = std::min(std::max(stored_offset, 0.0f), max_offset);
    const size_t first = saturating_index(w.offset / g.pitch());
    // Four extra rows are built above the viewport. The comparison guards the unsigned
    // subtraction, so index 3 gives 0 and does not wrap round.
    w.first = first > 4 ? first - 4 : 0;
    // Of the 5, one makes the end exclusive and four are the extra rows below the viewport.
    w.end = std::min(rows, saturating_index((w.offset + viewport) / g.pitch()) + 5);
    w.first = std::min(w.first, w.end);
    return w;
}

// Packs density into bit 0, the row range into bits 1 to 20 and the generation from bit 21 up. The
// offset is not part of the key, so scrolling that leaves the range as it is keeps the key too.
// For rows [90, 100), generation 7 and Regular the key is 184520 + 14680064 = 14864584.
uint64_t source_row_window_key(const SourceRowWindow& w, uint64_t generation,
                               SourceRowDensity density) {
    // Below 1024, first and end have ten bits each and do not overlap. The mask keeps bit 0 free
    // for the density and stops a large first from reaching the generation's bits.
    const uint64_t span = ((uint64_t(w.first) << 11) ^ (uint64_t(w.end) << 1)) & 0x1ffffeu;
    return span | (generation << 21) | (density == SourceRowDensity::Compact ? 1u : 0u);
}

// The index counts from 0 and the label from 1, so index 3 gives "Layer 4".
std::string layer_name(base::LayerIndex layer) {
    if (layer.get() > 3) return "Unknown Layer";
    return fmt::format("Layer {}", layer.get() + 1);
}

// The stored selection is clamped against the model's present number of layers. Code that names or
// uses the target should go through here and not read shell.ui.selected_target directly.
base::LayerIndex selected_target_layer(const shell::IcedShell& shell) {
    return shell::clamp_selected_target_layer(shell.ui.selected_target, shell.model.layers.size());
}

// ---- Rows ----------------------------------------------------------------------------------

namespace {

Element small_text(std::string text) {
    return Text{.content = std::move(text), .size = 11};
}

ContainerStyle row_style() {
    ContainerStyle style;
    style.text = kit::palette::TEXT;
    style.background = kit::palette::RAISED;
    style.border.radius = 4;
    return style;
}

Element tone_chip(std::string label, BadgeTone tone) {
    return kit::chip(std::move(label), tone, FontKind::Default, false);
}

// A bar 6 px thick showing `fraction` of its width.
Element progress_bar(float fraction) {
    // std::clamp lets NaN through and lround has no defined result for it, so a fraction that is
    // not finite becomes 0 first. That includes infinity, which shows an empty bar and not a full
    // one.
    const float f = std::clamp(std::isfinite(fraction) ? fraction : 0.0f, 0.0f, 1.0f);
    // The two parts are shares of 100: 0.426 becomes 43 for the bar and 57 for the track.
    const auto done = static_cast<uint16_t>(std::lround(f * 100.0f));
    Row bar{.width = fixed(80), .height = fixed(6)};
    // A part whose share is 0 is left out, so a fraction of 0 shows the track alone and 1 shows
    // the bar alone.
    if (done > 0)
        bar.children.push_back(
            Container{.child = Space{},
                      .width = fill_portion(done),
                      .height = fixed(6),
                      .style = ContainerStyle{.background = kit::progress_bar_style().bar}});
    if (done < 100)
        bar.children.push_back(
            Container{.child = Space{},
                      .width = fill_portion(uint16_t(100 - done)),
                      .height = fixed(6),
                      .style = ContainerStyle{.background = kit::progress_bar_style().track}});
    return bar;
}

// Switches on the same prep kind as media_prep_action_button, so a new kind needs a case in both.
// The box is 20 high whatever the badge, and a row without one gets an empty Space in it.
Element media_prep_status_view(const view_model::IcedMediaBrowserEntryState& e) {
    const Prep& p = e.prep;
    Element badge = Space{};
    switch (p.kind) {
        case Prep::Kind::Queued:
            badge = tone_chip("Prep queued", BadgeTone::Muted);
            break;
        case Prep::Kind::Encoding:
            if (p.fraction) {
                // progress_bar clamps only its own copy, so the value is clamped here for the text
                // as well; 1.2 would otherwise read 120% beside a full bar.
                const float f = std::clamp(*p.fraction, 0.0f, 1.0f);
                badge = Row{.children = {progress_bar(f),
                                         small_text(fmt::format("{}%", std::lround(f * 100.0f)))},
                            .spacing = 6,
                            .align_y = Align::Center};
            } else {
                badge = tone_chip("Preparing", BadgeTone::Neutral);
            }
            break;
        case Prep::Kind::Cancelling:
            badge = tone_chip("Cancelling", BadgeTone::Muted);
            break;
        case Prep::Kind::Prepared:
            badge = Row{
                .children = {tone_chip("Prepared", BadgeTone::Accent), small_text(p.output_label)},
                .spacing = 6,
                .align_y = Align::Center};
            break;
        case Prep::Kind::MissingOutput:
            badge = tone_chip("Prep missing", BadgeTone::Danger);
            break;
        case Prep::Kind::Failed:
            // The reason stays on the row; a long one is cut by the row, whole in the tooltip.
            badge =
                kit::operator_tooltip(Row{.children = {tone_chip("Prep failed", BadgeTone::Danger),
                                                       small_text(p.message)},
                                          .spacing = 6,
                                          .align_y = Align::Center},
                                      p.message);
            break;
        case Prep::Kind::NotOffered:
        case Prep::Kind::Offered:
            // These two kinds have no status chip of their own. The badge comes from the entry's
            // media metadata, and if that has no kind the empty Space set at the top stays.
            if (auto kind = e.media_prep.kind()) badge = kit::media_prep_badge(*kind);
            break;
    }
    return Container{.child = std::move(badge), .height = fixed(20), .align_y = Align::Center};
}

// Returns nullopt when the row gets no prep button, and buttons_row then adds nothing. That
// differs from Cancelling, where a button is shown but cannot be pressed.
std::optional<Element> media_prep_action_button(const view_model::IcedMediaBrowserEntryState& e) {
    const Prep& p = e.prep;
    // Captures e by reference, which holds because the lambda is called only before this function
    // returns.
    const auto prepare = [&](std::string label) -> Element {
        return kit::action_button(std::move(label))
            .sends(dispatch_message(act::PrepareMedia{e.path}));
    };
    switch (p.kind) {
        case Prep::Kind::Offered:
            return prepare(p.format == base::MediaPrepFormat::HapR ? "Prepare HAP R"
                                                                   : "Prepare HAP");
        case Prep::Kind::Queued:
        case Prep::Kind::Encoding:
            return kit::action_button("Cancel prep")
                .sends(dispatch_message(act::CancelMediaPrep{e.path}));
        case Prep::Kind::Cancelling:
            // No message is attached, which leaves the button disabled, so a second cancel cannot
            // be sent from this row.
            return Element(kit::action_button("Cancelling"));
        case Prep::Kind::Prepared:
            return kit::action_button("Use prepared")
                .sends(dispatch_message(act::UsePreparedMedia{e.path}));
        case Prep::Kind::MissingOutput:
            // A lost output can be made again only if can_prepare is set; otherwise the badge
            // stands without a button.
            if (!p.can_prepare) return std::nullopt;
            return prepare("Retry prep");
        case Prep::Kind::Failed:
            return prepare("Retry prep");
        case Prep::Kind::NotOffered:
            return std::nullopt;
    }
    return std::nullopt;
}

Element thumbnail_box(const shell::MediaBrowserEntryRow& row, const SourceRowGeometry& g) {
    const auto& e = row.entry;
    Element picture;
    // A thumbnail with a width or height of 0 is treated like a missing one and falls back to
    // text.
    if (row.thumbnail && row.thumbnail->width > 0 && row.thumbnail->height > 0) {
        Image image = kit::cached_image(row.thumbnail);
        image.width = fixed(g.thumb_width);
        image.height = fixed(g.thumb_height);
        picture = std::move(image);
    } else {
        picture = Text{
            .content = e.thumbnail_status_label.empty() ? e.detail_label : e.thumbnail_status_label,
            .size = 9,
            .color = kit::palette::MUTED_TEXT,
            .wrap = true};
    }
    Element box = Container{.child = std::move(picture),
                            .width = fixed(g.thumb_width),
                            .height = fixed(g.thumb_height),
                            .align_x = Align::Center,
                            .align_y = Align::Center,
                            .style = kit::preview_placeholder_style()};
    return Tooltip{
        .content = MouseArea{.content = std::move(box),
                             .on_press = values::IcedMessage(msg::LibraryEntryDragStarted{e.path})},
        .tip = kit::tooltip_card("Drag onto a cell")};
}

// Both buttons act on the same layer, which is layer 0 if the entry has no target. Their labels
// come ready-made from the entry and are not derived from that layer here.
Element buttons_row(const view_model::IcedMediaBrowserEntryState& e) {
    const base::LayerIndex layer = e.target_layer_index.value_or(base::LayerIndex(0));
    Row row{.spacing = 6, .align_y = Align::Center};
    row.children.push_back(kit::primary_action_button(e.target_play_label)
                               .sends(dispatch_message(act::LoadVideo{layer, e.path})));
    row.children.push_back(kit::action_button(e.target_bank_label)
                               .sends(dispatch_message(act::AddClipToLayerBank{layer, e.path})));
    if (auto prep = media_prep_action_button(e)) row.children.push_back(std::move(*prep));
    return row;
}

}  // namespace

// Both densities show the same parts. Compact puts them on one line, where a filling Space pushes
// the buttons to the right; Regular stacks name and status over the detail text, and that column
// takes the spare width instead.
Element media_entry_view(const shell::MediaBrowserEntryRow& row, SourceRowDensity density) {
    const auto g = source_row_geometry(density);
    const auto& e = row.entry;
    const bool compact = density == SourceRowDensity::Compact;
    Element body;
    if (compact) {
        body = Row{.children = {thumbnail_box(row, g), Text{.content = e.file_label, .size = 12},
                                small_text(e.detail_label), media_prep_status_view(e),
                                Space{.width = fill()}, buttons_row(e)},
                   .spacing = 8,
                   .width = fill(),
                   .align_y = Align::Center};
    } else {
        body = Row{.children = {thumbnail_box(row, g),
                                Column{.children = {Row{.children = {Text{.content = e.file_label,
                                                                          .size = 13},
                                                                     media_prep_status_view(e)},
                                                        .spacing = 8,
                                                        .align_y = Align::Center},
                                                    small_text(e.detail_label)},
                                       .spacing = 2,
                                       .width = fill()},
                                buttons_row(e)},
                   .spacing = 12,
                   .width = fill(),
                   .align_y = Align::Center};
    }
    // The height is fixed, not taken from the content, because source_row_window and the spacers
    // count on it. A row that grew would move the rows after it away from their computed places.
    return Container{.child = std::move(body),
                     .id = "media-row",
                     .padding = compact ? Padding(4, 8) : Padding(8),
                     .width = fill(),
                     .height = fixed(g.row_height),
                     .align_y = Align::Center,
                     .style = row_style()};
}

// Builds the rows in [first, end) and one Space for the rows missing on each side, so the column
// is as high as if it held the whole list and the scroll range does not change with the window.
Element media_entry_rows(const shell::MediaBrowserRowsState& rows, size_t first, size_t end,
                         SourceRowDensity density) {
    const auto g = source_row_geometry(density);
    const size_t n = rows.rows.size();
    // end is clamped to the list before first is clamped to end, so a range beyond the list
    // becomes empty and does not read outside rows.
    end = std::min(end, n);
    first = std::min(first, end);
    Column col{.spacing = g.gap, .width = fill()};
    // The column adds its own gap after the spacer, so the spacer is one gap short: with first =
    // 90 in Regular it is 90 * 76 - 6 = 6834, and row 90 starts at 6840. Without the check, first
    // = 0 would give a height of -6.
    if (first > 0)
        col.children.push_back(
            Space{.width = fill(), .height = fixed(static_cast<float>(first) * g.pitch() - g.gap)});
    for (size_t i = first; i < end; ++i)
        col.children.push_back(media_entry_view(rows.rows[i], density));
    if (end < n)
        col.children.push_back(Space{
            .width = fill(), .height = fixed(static_cast<float>(n - end) * g.pitch() - g.gap)});
    return col;
}

// ---- The Media body ------------------------------------------------------------------------

namespace {

// The first two groups keep paths because their batch actions carry them. Cancelling everything
// takes no list, so a count is enough for the active ones.
struct BatchView {
    std::vector<std::filesystem::path> preparable, prepared;
    size_t active = 0;
};

// Cancelling, Failed and NotOffered fall under default and join no group, so a failed row is
// retried with its own button and not by the batch.
BatchView media_prep_batch(const view_model::IcedMediaBrowserState& b) {
    BatchView v;
    for (const auto& e : b.entries) {
        switch (e.prep.kind) {
            case Prep::Kind::Offered:
                v.preparable.push_back(e.path);
                break;
            case Prep::Kind::MissingOutput:
                if (e.prep.can_prepare) v.preparable.push_back(e.path);
                break;
            case Prep::Kind::Prepared:
                v.prepared.push_back(e.path);
                break;
            case Prep::Kind::Queued:
            case Prep::Kind::Encoding:
                ++v.active;
                break;
            default:
                break;
        }
    }
    return v;
}

// The number on a batch button and the paths it sends come from the same vector, so they cannot
// differ. A group that is empty gets no button.
Element media_prep_batch_view(const view_model::IcedMediaBrowserState& b) {
    const BatchView v = media_prep_batch(b);
    Row row{.spacing = 8, .width = fill(), .align_y = Align::Center};
    row.children.push_back(
        kit::metric_badge(fmt::format("{} ITEMS", b.entries.size()), BadgeTone::Muted));
    row.children.push_back(
        Text{.content = b.status_label.value_or("Choose a media folder to populate Sources."),
             .size = 11,
             .width = fill()});
    if (!v.preparable.empty()) {
        // The format choice is shown only while there is something to prepare. HAP Q is lit for
        // any format other than HapR.
        const bool r = b.prep_format == base::MediaPrepFormat::HapR;
        row.children.push_back(kit::segmented_control(
            Row{.children = {kit::segmented_button("HAP Q", !r)
                                 .sends(dispatch_message(
                                     act::SetMediaPrepFormat{base::MediaPrepFormat::HapQ})),
                             kit::segmented_button("HAP R", r)
                                 .sends(dispatch_message(
                                     act::SetMediaPrepFormat{base::MediaPrepFormat::HapR}))},
                .spacing = 2}));
        row.children.push_back(
            kit::action_button(fmt::format("Prepare all ({})", v.preparable.size()))
                .sends(dispatch_message(act::PrepareMediaBatch{v.preparable})));
    }
    if (!v.prepared.empty())
        row.children.push_back(
            kit::action_button(fmt::format("Use all prepared ({})", v.prepared.size()))
                .sends(dispatch_message(act::UseAllPreparedMedia{v.prepared})));
    if (v.active != 0)
        row.children.push_back(kit::action_button(fmt::format("Cancel all prep ({})", v.active))
                                   .sends(dispatch_message(act::CancelAllMediaPrep{})));
    return row;
}

}  // namespace

Element media_browser_view(const shell::IcedShell& shell, Size available) {
    const auto& b = shell.prototype.media_browser;
    Column col{.spacing = 8, .width = fill()};
    col.children.push_back(media_prep_batch_view(b));
    const auto rows = shell.browser_rows->get();
    // Returning here means the window and key below are computed for at least one row.
    if (rows->rows.empty()) {
        col.children.push_back(Text{.content = "No media sources in this folder", .size = 13});
        col.children.push_back(
            small_text("Choose another folder or refresh after adding supported media."));
        return col;
    }
    const auto density = source_row_density_for_list_height(available.height);
    const auto window = source_row_window(rows->rows.size(), available.height,
                                          shell.interaction.sources_list_scroll, density);
    // The key has to cover whatever changes the built rows. Their contents are not compared; the
    // version of browser_rows stands for them.
    const uint64_t key = source_row_window_key(window, shell.browser_rows->version(), density);
    // The build can run after this function has returned, so the lambda captures copies and no
    // reference to the shell. Key and revision are the same number, so the two layers agree on
    // when the rows are out of date.
    col.children.push_back(
        Lazy{.key = key, .build = [rows, window, density, key] {
                 return CachedLayout{
                     .content = media_entry_rows(*rows, window.first, window.end, density),
                     .revision = key,
                     .hit_key = kit::MEDIA_BROWSER_ENTRIES_LAYOUT.hit,
                     .miss_key = kit::MEDIA_BROWSER_ENTRIES_LAYOUT.miss};
             }});
    return col;
}

// ---- The dock ------------------------------------------------------------------------------

namespace {

// The field, Enter and Refresh share one copy of the directory, taken when the element is built.
// Typing only sends an edit message, so the text and the path to refresh change with the next
// build from updated state.
Element media_folder_controls(const shell::IcedShell& shell) {
    const auto& b = shell.prototype.media_browser;
    const auto field = values::ActiveTextInput::of(values::ActiveTextInput::Kind::BrowserDirectory);
    const std::string directory = b.directory_value;
    Row row{.spacing = 6, .width = fill(), .align_y = Align::Center};
    row.children.push_back(
        TextInput{.id = "media-folder",
                  .placeholder = "Choose a media folder",
                  .value = directory,
                  .on_input =
                      [field](std::string text) {
                          return Message(values::IcedMessage(msg::TextInputEdited{
                              act::SetMediaBrowserDirectory{std::move(text)}, field}));
                      },
                  .on_submit = values::IcedMessage(msg::TextInputSubmitted{
                      act::RefreshMediaBrowser{std::filesystem::path(directory)}, field}),
                  .padding = Padding(5),
                  .width = fill(),
                  .style = kit::input_style});
    row.children.push_back(kit::action_button("Browse\u2026")
                               .sends(values::IcedMessage(msg::BrowseBrowserDirectory{})));
    row.children.push_back(kit::action_button("Refresh").sends(
        dispatch_message(act::RefreshMediaBrowser{std::filesystem::path(directory)})));
    // Each button refreshes the browser with its own folder and flips no flag; which one is lit
    // comes from the state.
    if (const auto& t = b.folder_toggle)
        row.children.push_back(kit::segmented_control(
            Row{.children = {kit::segmented_button("Sources", !t->showing_prepared)
                                 .sends(dispatch_message(act::RefreshMediaBrowser{t->sources})),
                             kit::segmented_button("Prepared", t->showing_prepared)
                                 .sends(dispatch_message(act::RefreshMediaBrowser{t->prepared}))},
                .spacing = 2}));
    return row;
}

Element sources_toolbar(const shell::IcedShell& shell, bool media) {
    Row header{.spacing = 8, .width = fill(), .align_y = Align::Center};
    header.children.push_back(kit::segmented_control(
        Row{.children = {kit::segmented_button("Media", media)
                             .sends(values::IcedMessage(msg::SelectSourcesTab{.tab = 0})),
                         kit::segmented_button("Live", !media)
                             .sends(values::IcedMessage(msg::SelectSourcesTab{.tab = 1}))},
            .spacing = 2}));
    // On the Live tab a filling spacer takes the place of the folder controls and keeps the layer
    // label at the right end.
    if (media)
        header.children.push_back(media_folder_controls(shell));
    else
        header.children.push_back(Space{.width = fill(), .height = fixed(1)});
    const auto target = selected_target_layer(shell);
    Row adds{.children = {kit::control_label("ADDS TO"),
                          Text{.content = fmt::format("Layer {}", target.get() + 1), .size = 12}},
             .spacing = 6,
             .align_y = Align::Center};
    // Uses the same clamped target as the label beside it, so the two cannot name different
    // layers.
    if (shell.templates.file_hovered)
        adds.children.push_back(
            tone_chip(fmt::format("Drops to Layer {}", target.get() + 1), BadgeTone::Neutral));
    header.children.push_back(std::move(adds));
    return header;
}

}  // namespace

Element sources_workspace_view(const shell::IcedShell& shell) {
    // Tab 0 is Media; any other value shows Live.
    const bool media = shell.chrome.sources_tab == 0;
    // Density and window depend on the height of the body, so the content is built inside
    // Responsive, which passes the size in. The lambda holds the shell by reference, so the shell
    // must outlive the returned element.
    Element body = Responsive{.build = [&shell, media](Size size) -> Element {
        Column content{.spacing = 8, .width = fill()};
        content.children.push_back(media ? media_browser_view(shell, size)
                                         : live_sources_body(shell));
        // Both tabs get the missing-media panel, and it scrolls with the content above it.
        if (auto missing = missing_media_recovery_view(shell))
            content.children.push_back(std::move(*missing));
        return TouchScrollGate{
            .content = Scrollable{
                .content = std::move(content),
                .id = "sources-list",
                .on_scrolled = [](float offset) {
                    return Message(values::IcedMessage(msg::SourcesListScrolled{.offset = offset}));
                }}};
    }};
    return Container{.child = Column{.children = {sources_toolbar(shell, media), std::move(body)},
                                     .spacing = 6,
                                     .width = fill(),
                                     .height = fill()},
                     .padding = Padding(4, 6),
                     .width = fill(),
                     .height = fill()};
}

}  // namespace vantrel::ui::views
