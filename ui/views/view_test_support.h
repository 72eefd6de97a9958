#pragma once
// Shared by the view tests: a control-window state over a fake decoder
// opener (past the legal gate, without the consent prompt), clip cell records,
// and queries on the trees the views return.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app/app_action.h"
#include "core/settings/app_settings.h"
#include "ui/element/element.h"
#include "ui/runtime/fake_decoder_opener.h"
#include "ui/shell/shell.h"
#include "ui/values/message.h"

namespace vantrel::ui::views::testing {

struct ShellForViews {
    std::shared_ptr<runtime::testing::FakeDecoderOpener> opener =
        std::make_shared<runtime::testing::FakeDecoderOpener>();
    std::unique_ptr<shell::IcedShell> build(const core::app::AppModel& model = {},
                                            values::UiState ui = {});
};

// A cell record; an empty label makes an empty cell.
view_model::IcedClipSlotState cell(size_t layer, size_t slot, std::string label);
std::vector<view_model::IcedClipSlotState> empty_grid(size_t layers = 4);

std::optional<core::app::AppAction> action_of(const std::optional<element::Message>& m);
const values::IcedMessage* iced_of(const std::optional<element::Message>& m);
const values::IcedMessage* iced_of(const element::Message& m);
// The element carrying `id`, or an empty element.
element::Element within(const element::Element& root, std::string_view id);

inline std::unique_ptr<shell::IcedShell> make_shell(
    core::app::AppModel model = {}, core::settings::AppSettings settings = [] {
        core::settings::AppSettings s;
        s.accepted_legal_version = core::settings::CURRENT_LEGAL_VERSION;
        s.local_diagnostics = false;
        return s;
    }()) {
    shell::ShellEnvironment env;
    env.opener = std::make_shared<runtime::testing::FakeDecoderOpener>();
    env.control_inputs = {[](auto) { return std::unique_ptr<runtime::OscReceiverRuntime>(); },
                          [](auto) { return std::unique_ptr<runtime::AudioCaptureRuntime>(); }};
    return shell::IcedShell::construct_shell_from_runtime_at(model, {}, std::move(settings),
                                                             std::move(env), base::Instant::now());
}

// Names of the timed regions in tree order.
inline std::vector<std::string> region_names(const element::Element& tree,
                                             element::Size size = {1920, 1080}) {
    std::vector<std::string> out;
    element::walk(
        tree,
        [&](const element::Element& e) {
            if (auto* r = e.as<element::RegionTimed>()) out.push_back(r->name);
            return false;
        },
        size);
    return out;
}

inline bool has_text(const element::Element& tree, std::string_view text) {
    for (const auto& t : element::texts(tree))
        if (t == text) return true;
    return false;
}

// The message a button sends, as the window's message type.
inline const values::IcedMessage* sent(const std::optional<element::Button>& b) {
    if (!b || !b->on_press) return nullptr;
    return b->on_press->get<values::IcedMessage>();
}

// A copy, since the button found is a temporary.
template <class M>
std::optional<M> sent_as(const std::optional<element::Button>& b) {
    const auto* m = sent(b);
    const M* typed = m ? std::get_if<M>(m) : nullptr;
    return typed ? std::optional<M>(*typed) : std::nullopt;
}

// Button labels in tree order.
inline std::vector<std::string> button_labels(const element::Element& tree) {
    std::vector<std::string> out;
    element::walk(tree, [&](const element::Element& e) {
        if (auto* b = e.as<element::Button>()) {
            auto t = element::texts(*b->content);
            if (!t.empty()) out.push_back(t.front());
        }
        return false;
    });
    return out;
}

}  // namespace vantrel::ui::views::testing
