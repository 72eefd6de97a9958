#pragma once
// Small helpers of the view tests: a shell over a fake decoder opener, clip
// cell records and the action a control sends.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app/app_action.h"
#include "ui/element/element.h"
#include "ui/runtime/fake_decoder_opener.h"
#include "ui/shell/message.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::views::testing {

struct ShellForViews {
    std::shared_ptr<runtime::testing::FakeDecoderOpener> opener =
        std::make_shared<runtime::testing::FakeDecoderOpener>();
    std::unique_ptr<shell::IcedShell> build(const core::app::AppModel& model = {}, shell::UiState ui = {});
};

// A cell record; an empty label makes an empty cell.
shell::IcedClipSlotState cell(size_t layer, size_t slot, std::string label);
std::vector<shell::IcedClipSlotState> empty_grid(size_t layers = 4);

std::optional<core::app::AppAction> action_of(const std::optional<element::Message>& m);
const shell::IcedMessage* iced_of(const std::optional<element::Message>& m);
const shell::IcedMessage* iced_of(const element::Message& m);
// The element carrying `id`, or an empty element.
element::Element within(const element::Element& root, std::string_view id);

}  // namespace vantrel::ui::views::testing
