#pragma once
// Shared by the view tests: a control-window state over a fake decoder
// opener, past the legal gate and without the consent prompt, and queries
// on the trees the views return.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/settings/app_settings.h"
#include "ui/element/element.h"
#include "ui/runtime/fake_decoder_opener.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::views::testing {

inline std::unique_ptr<shell::IcedShell> make_shell(core::app::AppModel model = {},
                                                    core::settings::AppSettings settings = [] {
                                                        core::settings::AppSettings s;
                                                        s.accepted_legal_version = core::settings::CURRENT_LEGAL_VERSION;
                                                        s.local_diagnostics = false;
                                                        return s;
                                                    }()) {
    shell::ShellEnvironment env;
    env.opener = std::make_shared<runtime::testing::FakeDecoderOpener>();
    env.control_inputs = {[](auto) { return std::unique_ptr<shell::OscReceiverRuntime>(); },
                          [](auto) { return std::unique_ptr<shell::AudioCaptureRuntime>(); }};
    return shell::IcedShell::construct_shell_from_runtime_at(model, {}, std::move(settings), std::move(env),
                                                             base::Instant::now());
}

// Names of the timed regions in tree order.
inline std::vector<std::string> region_names(const element::Element& tree, element::Size size = {1920, 1080}) {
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
inline const shell::IcedMessage* sent(const std::optional<element::Button>& b) {
    if (!b || !b->on_press) return nullptr;
    return b->on_press->get<shell::IcedMessage>();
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
