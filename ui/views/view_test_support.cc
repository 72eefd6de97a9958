/*
 * Builds what the view tests start from, a shell and clip cell records, and picks messages and
 * elements out of the results. The message helpers report a mismatch as an empty optional or a
 * null pointer, so a test can assert on the outcome directly.
 */
#include "ui/views/view_test_support.h"

#include "ui/values/message.h"

namespace vantrel::ui::views::testing {

std::unique_ptr<shell::IcedShell> ShellForViews::build(const core::app::AppModel& model,
                                                       values::UiState ui) {
    shell::ShellEnvironment env;
    // Shares the member opener with the shell, so a test can still reach it through this struct
    // after `env` is moved away.
    env.opener = opener;
    env.control_inputs = {[](auto) { return std::unique_ptr<runtime::OscReceiverRuntime>(); },
                          [](auto) { return std::unique_ptr<runtime::AudioCaptureRuntime>(); }};
    return shell::IcedShell::construct_shell_from_runtime_at(model, ui, {}, std::move(env),
                                                             base::Instant::now());
}

view_model::IcedClipSlotState cell(size_t layer, size_t slot, std::string label) {
    view_model::IcedClipSlotState s;
    s.layer_index = base::LayerIndex(layer);
    s.slot_index = core::app::SlotIndex(slot);
    s.label = label.empty() ? "Empty" : std::move(label);
    // Derived after the substitution above, so an empty label and a literal "Empty" both make a
    // cell without a clip.
    s.has_clip = s.label != "Empty";
    // Not `= "M"`: GCC 12 at -O2 warns of an overlapping copy there (-Wrestrict, a
    // false alarm) and a RelWithDebInfo build with warnings as errors stops.
    s.midi_button_label.assign(1, 'M');
    return s;
}

// Eight cells per layer, layer by layer: layer 2, slot 3 is at index 2 * 8 + 3 = 19.
std::vector<view_model::IcedClipSlotState> empty_grid(size_t layers) {
    std::vector<view_model::IcedClipSlotState> out;
    for (size_t l = 0; l < layers; ++l)
        for (size_t k = 0; k < 8; ++k) out.push_back(cell(l, k, ""));
    return out;
}

std::optional<core::app::AppAction> action_of(const std::optional<element::Message>& m) {
    if (!m) return std::nullopt;
    const auto* iced = m->get<values::IcedMessage>();
    if (!iced) return std::nullopt;
    const auto* d = std::get_if<values::message::Dispatch>(iced);
    if (!d) return std::nullopt;
    return d->action;
}

// The pointer leads into `m`, so the message must outlive its use.
const values::IcedMessage* iced_of(const std::optional<element::Message>& m) {
    return m ? m->get<values::IcedMessage>() : nullptr;
}

const values::IcedMessage* iced_of(const element::Message& m) {
    return m.get<values::IcedMessage>();
}

element::Element within(const element::Element& root, std::string_view id) {
    auto found = element::find_by_id(root, id);
    return found ? *found : element::Element{};
}

}  // namespace vantrel::ui::views::testing
