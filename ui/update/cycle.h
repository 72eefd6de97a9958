#pragma once
// The shell's cycle, a step of the update (ui/update/update.h): the router
// hands it every message the loop's handlers do not settle, and every batch of
// actions a handler hands over:
//
//   std::optional<core::app::AppAction> update_shell_message(IcedShell&, IcedMessage);
//   void update_shell_dispatch_batch(IcedShell&, std::vector<core::app::AppAction>);
//
// One message: fire due quantized work, the scrub decision, resolve (at most
// one action of the message's own, and the commit of a half-typed BPM the
// message ends, both said by the resolution), apply (the routes take the
// resolution's actions in order), the inputs the message carries, classify,
// the post cycle with a scoped rebuild, the scrub display overrides, the lazy
// view snapshots. The returned action is the one the message resolved to, for
// the router's follow-up.
//
// Only ui/update includes this: other rooms go through `update`, and their
// tests and benches through cycle_seam.h.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "core/app/app_action.h"
#include "ui/update/carried.h"
#include "ui/values/message.h"

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::update {

enum class ShellMessagePostCycleKind : uint8_t { FullSyncAndRebuild, RebuildOnly, NoRebuild };

enum class ShellRebuildScope : uint8_t {
    Full,
    TopBar,
    SelectedTarget,
    MediaBrowserControls,
    RuntimeSidebar,
    Transport,
    Crossfader,
    MixFxAndCrossfader,
    TransportAndCrossfader,
    TopBarAndCrossfader,
    ClipBank,
    ClipLaunch,
    DeckGeometry,
    TopBarAndDeckGeometry,
    VideoTick,
    None,
};
inline constexpr size_t SHELL_REBUILD_SCOPE_COUNT = 16;

using core::app::SHELL_ACTION_UI_FAMILY_COUNT;
using core::app::ShellActionUiFamily;

std::string_view debug_name(ShellMessagePostCycleKind kind);
std::string_view debug_name(ShellRebuildScope scope);
std::string_view debug_name(ShellActionUiFamily family);

struct ShellPostClassification {
    ShellMessagePostCycleKind kind = ShellMessagePostCycleKind::NoRebuild;
    ShellRebuildScope scope = ShellRebuildScope::None;
    bool operator==(const ShellPostClassification&) const = default;
};

struct ShellMessageUpdatePlan {
    std::optional<core::app::AppAction> action;
    ShellMessagePostCycleKind kind = ShellMessagePostCycleKind::NoRebuild;
    ShellRebuildScope scope = ShellRebuildScope::None;
};

std::optional<ShellActionUiFamily> shell_action_ui_family(const core::app::AppAction& action);
ShellRebuildScope shell_action_family_rebuild_scope(std::optional<ShellActionUiFamily> family);
bool shell_action_family_is_ui_complete(std::optional<ShellActionUiFamily> family);

ShellPostClassification shell_message_post_classification(
    const values::IcedMessage& message, const std::optional<core::app::AppAction>& action,
    bool text_focus_changed);
ShellMessagePostCycleKind combine_shell_post_cycle_kinds(ShellMessagePostCycleKind a,
                                                         ShellMessagePostCycleKind b);

// The operator's word for a post cycle ("browser-input") and the metric
// family it files under ("browser_input").
std::string_view shell_post_cycle_label(ShellMessagePostCycleKind kind, ShellRebuildScope scope);
std::string_view shell_post_cycle_family(ShellMessagePostCycleKind kind, ShellRebuildScope scope);

// The three steps the cycle delegates; `resolve` is the resolve step and the
// apply step together (`resolve_and_apply_shell_message`). A template load can
// run the same cycle with a resolve step of its own.
struct ShellCycleHooks {
    std::function<void(shell::IcedShell&, base::Instant)> pre_cycle;
    std::function<std::optional<core::app::AppAction>(shell::IcedShell&, values::IcedMessage)>
        resolve;
    std::function<void(shell::IcedShell&, base::Instant, ShellMessagePostCycleKind,
                       ShellRebuildScope)>
        post_cycle;
};
ShellCycleHooks default_shell_cycle_hooks();

std::optional<core::app::AppAction> update_shell_message(
    shell::IcedShell& shell, values::IcedMessage message,
    std::span<const CarriedInput> carried = {});
std::optional<core::app::AppAction> update_shell_message_with_hooks(
    shell::IcedShell& shell, values::IcedMessage message, const ShellCycleHooks& hooks,
    std::span<const CarriedInput> carried = {});
void update_shell_dispatch_batch(shell::IcedShell& shell,
                                 std::vector<core::app::AppAction> actions);

}  // namespace vantrel::ui::update
