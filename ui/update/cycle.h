#pragma once
// The control window's update cycle. The application loop hands every message
// it does not handle itself to `update_shell_message`, and every batch of
// actions from its tick work (MIDI, OSC, autopilot, launch automation) to
// `update_shell_dispatch_batch`:
//
//   std::optional<core::app::AppAction> update_shell_message(IcedShell&, IcedMessage);
//   void update_shell_dispatch_batch(IcedShell&, std::vector<core::app::AppAction>);
//
// One message: fire due quantized work, the scrub decision, resolve and apply
// (at most one action), the inputs it carries, classify, the post cycle with a
// scoped rebuild, the scrub display overrides, the lazy view snapshots. The
// returned action is the one the message resolved to, for the caller's own
// follow-up.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "core/app/app_action.h"
#include "ui/shell/message.h"

namespace vantrel::ui::shell {

class IcedShell;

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
// Templates, saves, relinks and the BPM and browser-directory inputs: applied
// as show-snapshot actions, which complete their UI work.
bool is_show_snapshot_action(const core::app::AppAction& action);

ShellPostClassification shell_message_post_classification(
    const IcedMessage& message, const std::optional<core::app::AppAction>& action,
    bool text_focus_changed);
ShellMessagePostCycleKind combine_shell_post_cycle_kinds(ShellMessagePostCycleKind a,
                                                         ShellMessagePostCycleKind b);

// The operator's word for a post cycle ("browser-input") and the metric
// family it files under ("browser_input").
std::string_view shell_post_cycle_label(ShellMessagePostCycleKind kind, ShellRebuildScope scope);
std::string_view shell_post_cycle_family(ShellMessagePostCycleKind kind, ShellRebuildScope scope);

// The three steps the cycle delegates. The launch automation's template load
// runs the same cycle with a resolve step of its own.
struct ShellCycleHooks {
    std::function<void(IcedShell&, base::Instant)> pre_cycle;
    std::function<std::optional<core::app::AppAction>(IcedShell&, IcedMessage)> resolve;
    std::function<void(IcedShell&, base::Instant, ShellMessagePostCycleKind, ShellRebuildScope)>
        post_cycle;
};
ShellCycleHooks default_shell_cycle_hooks();

// What a message brings in with it: a tick's OSC clock, MIDI drain, running
// sequences and autopilot. Each input runs inside the message's own cycle,
// after the message is resolved and in order, and hands the actions it brings
// to `apply` (resolved and applied as a batch's are, its launches in place
// before the next input looks at the show); one post cycle and one rebuild
// then follow the message and everything it carried. Any carried action makes
// the rebuild a full one, as a batch's is.
using ApplyCarriedActions = std::function<void(std::vector<core::app::AppAction>)>;
using CarriedInput = std::function<void(IcedShell&, const ApplyCarriedActions& apply)>;

std::optional<core::app::AppAction> update_shell_message(
    IcedShell& shell, IcedMessage message, std::span<const CarriedInput> carried = {});
std::optional<core::app::AppAction> update_shell_message_with_hooks(
    IcedShell& shell, IcedMessage message, const ShellCycleHooks& hooks,
    std::span<const CarriedInput> carried = {});
void update_shell_dispatch_batch(IcedShell& shell, std::vector<core::app::AppAction> actions);

// The monotonic instant the cycle reads: the layer runtime's clock.
base::Instant shell_now(const IcedShell& shell);

}  // namespace vantrel::ui::shell
