// The selected layer's Playback tab: its autopilot.

#include "ui/kit/widgets.h"
#include "ui/views/selected_layer_dock.h"

namespace vantrel::ui::views {

using namespace element;
using core::app::AutopilotAfter;
using core::app::AutopilotOrder;
using layer_dock::dispatch;
namespace act = core::app::action;

namespace {

// The fixed 64-wide label column makes the controls of the Launch and After rows start at the same
// x, whatever the label text. A longer label needs a wider column here, for both rows at once.
Element labelled(std::string label, Element control) {
    return Row{.children = {Text{.content = std::move(label),
                                 .size = kit::text_size::BUTTON,
                                 .width = fixed(64)},
                            std::move(control)},
               .spacing = 8,
               .align_y = Align::Center};
}

}  // namespace

// The checks run in order. Off wins first, so `after` has no say while the autopilot is off. Clip
// end comes next, and the four bar counts share the last text.
std::string_view autopilot_hint(AutopilotOrder order, AutopilotAfter after) {
    if (order == AutopilotOrder::Off)
        return "Launches another filled cell on this layer when a clip ends, or every few bars.";
    if (after == AutopilotAfter::ClipEnd)
        return "Plays each cell once, then launches another. Stills and live sources never end, "
               "so use bars for those.";
    return "Changes cell on the bar. Launches follow this layer's Beat and Bar setting.";
}

// Each button sends the whole order and timing pair, one half from the button and the other from
// the current state. With Random and 8 bars set, pressing Next sends {Next, Bars8}, so the timing
// survives, even through Off.
Element autopilot_page(base::LayerIndex layer, AutopilotOrder order, AutopilotAfter after) {
    static constexpr std::pair<std::string_view, AutopilotOrder> ORDERS[] = {
        {"Off", AutopilotOrder::Off},
        {"Next", AutopilotOrder::Next},
        {"Random", AutopilotOrder::Random}};
    static constexpr std::pair<std::string_view, AutopilotAfter> AFTERS[] = {
        {"Clip end", AutopilotAfter::ClipEnd},
        {"4 bars", AutopilotAfter::Bars4},
        {"8 bars", AutopilotAfter::Bars8},
        {"16 bars", AutopilotAfter::Bars16},
        {"32 bars", AutopilotAfter::Bars32}};
    Row orders{.spacing = 2};
    for (const auto& [label, o] : ORDERS)
        orders.children.push_back(kit::segmented_button(std::string(label), o == order)
                                      .sends(dispatch(act::SetLayerAutopilot{layer, {o, after}})));
    Row afters{.spacing = 2};
    for (const auto& [label, a] : AFTERS) {
        // The current timing stays marked when the autopilot is off; only `on_press` is withheld,
        // so the user still sees which timing comes back with Next or Random.
        Button b = kit::segmented_button(std::string(label), a == after);
        // With the autopilot off there is nothing for "after" to time.
        if (order != AutopilotOrder::Off)
            b.on_press = dispatch(act::SetLayerAutopilot{layer, {order, a}});
        afters.children.push_back(std::move(b));
    }
    return Column{.children = {Text{.content = "AUTOPILOT", .size = kit::text_size::CAPTION},
                               labelled("Launch", kit::segmented_control(std::move(orders))),
                               labelled("After", kit::segmented_control(std::move(afters))),
                               Text{.content = std::string(autopilot_hint(order, after)),
                                    .size = kit::text_size::CAPTION}},
                  .spacing = 6,
                  .width = fill()};
}

}  // namespace vantrel::ui::views
