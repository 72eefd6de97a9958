// Temporary: a minimal control-window view (the title, the runtime mode and
// each layer's name and clip) until the deck views replace this file.

#include "ui/kit/palette.h"
#include "ui/shell/shell.h"
#include "ui/views/root_view.h"

namespace vantrel::ui::views {

namespace e = element;
namespace palette = kit::palette;

// Builds everything afresh from the shell on each call, with no memo and no gates. The texts end
// up in one padded column that fills the window.
element::Element control_window_view(const shell::IcedShell& shell) {
    const auto& top = shell.prototype.top_bar;
    std::vector<e::Element> rows;
    rows.push_back(e::Text{.content = std::string(top.title), .size = 22, .color = palette::TEXT});
    // Without a runtime mode label the line reads "event".
    rows.push_back(e::Text{.content = top.runtime_mode_label.value_or("event"), .size = 12,
                           .color = palette::MUTED_TEXT});
    // The model's layers decide how many rows there are. Transports are a separate list that may
    // be shorter, so the index is checked before use: with 4 layers and 2 transports, layers 2 and
    // 3 read "Empty". A transport with a blank clip label reads the same.
    for (size_t i = 0; i < shell.model.layers.size(); ++i) {
        const base::LayerIndex layer(i);
        std::string clip = "Empty";
        if (i < shell.prototype.deck_transports.size() && !shell.prototype.deck_transports[i].clip_label.empty())
            clip = shell.prototype.deck_transports[i].clip_label;
        std::vector<e::Element> cells;
        // The fixed width makes the clip names start at the same x in every row, however long the
        // layer title is.
        cells.push_back(e::Text{.content = std::string(shell::layer_title(layer)), .size = 16,
                                .color = palette::TEXT, .width = e::fixed(120)});
        cells.push_back(e::Text{.content = clip, .size = 14, .color = palette::MUTED_TEXT});
        rows.push_back(e::Container{.child = e::Row{.children = std::move(cells), .spacing = 12},
                                    .padding = e::Padding(8, 12),
                                    .width = e::fill(),
                                    .style = {.background = palette::PANEL}});
    }
    return e::Container{.child = e::Column{.children = std::move(rows), .spacing = 10, .width = e::fill()},
                        .padding = e::Padding(16, 16),
                        .width = e::fill(),
                        .height = e::fill(),
                        .style = {.background = palette::BASE}};
}

}  // namespace vantrel::ui::views
