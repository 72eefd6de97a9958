/*
 * Runs a shell message, or a batch of actions, through one cycle and decides how much of the UI to
 * rebuild afterwards. The pre cycle runs first, then the scrub decision may drop or replace the
 * message before it is resolved and applied. The message, its action and any move of text focus
 * are then classified into a kind (sync, rebuild or nothing) and a scope (which part). Due work, a
 * selected live layer or carried actions can widen that answer before the post cycle acts on it.
 * State passes between the steps through the shell, so their order matters.
 */
#include "ui/update/cycle.h"
#include "ui/update/cycle_seam.h"

#include <array>
#include <utility>

#include "base/log.h"
#include "base/perf/perf.h"
#include "ui/actions/action_routes.h"
#include "ui/shell/shell.h"
#include "ui/update/due_work.h"
#include "ui/update/post_cycle.h"
#include "ui/update/resolve.h"
#include "ui/update/scrub.h"

namespace vantrel::ui::update {
using actions::debug_name;

namespace app = core::app;
using Family = ShellActionUiFamily;
using Kind = ShellMessagePostCycleKind;
using Scope = ShellRebuildScope;

namespace {

// The same name serves the level check and the log line itself, so one filter setting governs
// both.
constexpr std::string_view BROAD_LOG_TARGET =
    "vantrel_ui::ui::iced_shell_message_update_runtime_actions";

// Reads the family from the action's value. It is reached only through the table slot of A's own
// variant index, so std::get finds the alternative it asks for; called with another action it
// would throw.
template <class A>
app::UiFamily family_by_payload(const app::AppAction& action) {
    return app::ui_family_of(std::get<A>(action));
}

// Each action's family and snapshot fact, read from its type into tables by
// variant index: the lookups sit on every message's path.
struct FamilyEntry {
    app::UiFamily family;
    // Null means the family is fixed by the type and `family` holds the answer. When set, the
    // reader decides and `family` is not consulted.
    app::UiFamily (*by_payload)(const app::AppAction&) = nullptr;
};
// Picks the slot's form at compile time: a type that has a ui_family() method gets a reader,
// because its family can vary with its payload. SetMaskParam, for example, is GeometryDrag for a
// feather change and GeometryStructure for an invert.
template <class A>
constexpr FamilyEntry family_entry() {
    if constexpr (requires(const A& a) { a.ui_family(); })
        return {A::UI_FAMILY, &family_by_payload<A>};
    else
        return {A::UI_FAMILY, nullptr};
}
template <size_t... I>
constexpr std::array<FamilyEntry, sizeof...(I)> family_table(std::index_sequence<I...>) {
    return {family_entry<std::variant_alternative_t<I, app::AppAction>>()...};
}
constexpr auto FAMILY_OF_ACTION = family_table(std::make_index_sequence<app::APP_ACTION_COUNT>());

// What a family rebuilds, and whether applying its action completes the UI work.
struct FamilyRebuild {
    // The part of the UI to rebuild. It applies whether or not the runtime is synced as well.
    Scope scope;
    // True lets an action of this family skip the runtime sync and only rebuild. False does not
    // force the sync: an action that is a show snapshot action still only rebuilds.
    bool ui_complete;
};
// The one place that ties a family to its scope and completeness. The switch has no default, so a
// compiler that warns about unhandled enum values can point at a family added without a case.
constexpr FamilyRebuild family_rebuild(Family family) {
    switch (family) {
        case Family::Tempo:
            return {Scope::TopBar, false};
        case Family::Selection:
            return {Scope::SelectedTarget, true};
        case Family::MediaBrowserDirectory:
            return {Scope::MediaBrowserControls, false};
        case Family::OutputRouting:
            return {Scope::RuntimeSidebar, true};
        case Family::CalibrationOverlay:
            return {Scope::RuntimeSidebar, false};
        case Family::AudienceOverride:
            return {Scope::TopBarAndCrossfader, true};
        case Family::CompositionCanvas:
            return {Scope::Full, true};
        case Family::GeometryDrag:
            return {Scope::DeckGeometry, true};
        case Family::GeometryStructure:
            return {Scope::Full, true};
        case Family::Crossfader:
            return {Scope::Crossfader, true};
        case Family::MixFx:
            return {Scope::MixFxAndCrossfader, true};
        case Family::Transport:
            return {Scope::Transport, true};
        case Family::LayerRouting:
            return {Scope::TransportAndCrossfader, true};
        case Family::ClipBankEdit:
            return {Scope::ClipBank, true};
        case Family::ColumnLaunch:
            return {Scope::ClipLaunch, true};
        case Family::ClipLaunch:
            return {Scope::ClipLaunch, false};
    }
    // Reached only for a value outside the listed cases. It falls back to the widest answer, a
    // full scope with a runtime sync, so an unmapped family costs time rather than leaving part of
    // the UI stale.
    return {Scope::Full, false};
}
// Evaluates the switch once per family at compile time, so lookups at run time are plain array
// reads. The cast from the index relies on the family values running from 0 to the count without
// gaps.
constexpr auto FAMILY_REBUILD = [] {
    std::array<FamilyRebuild, SHELL_ACTION_UI_FAMILY_COUNT> out{};
    for (size_t i = 0; i < out.size(); ++i) out[i] = family_rebuild(static_cast<Family>(i));
    return out;
}();

// Classifies by the action alone. With no action, a moved focus still earns a rebuild, but with
// scope None as no family names a part. With one, TapTempo gives FullSyncAndRebuild over TopBar,
// while SetBpmInput, of the same Tempo family, gives RebuildOnly over TopBar because it is a show
// snapshot action.
ShellPostClassification by_action(const std::optional<app::AppAction>& action, bool focus_changed) {
    if (!action) return {focus_changed ? Kind::RebuildOnly : Kind::NoRebuild, Scope::None};
    const auto family = shell_action_ui_family(*action);
    const Scope scope = shell_action_family_rebuild_scope(family);
    if (shell_action_family_is_ui_complete(family) || actions::is_show_snapshot_action(*action))
        return {Kind::RebuildOnly, scope};
    return {Kind::FullSyncAndRebuild, scope};
}

// Tells whether the action selected a layer whose installed source is a live input. Callers use it
// to force a full sync, which the Selection family alone would not ask for. A missing action, no
// standalone, a layer index past the end or an empty layer all answer false. It is asked after
// resolving, so it sees the layers as the action left them.
bool selected_live_layer(const shell::IcedShell& shell,
                         const std::optional<app::AppAction>& action) {
    if (!action || !shell.standalone) return false;
    const auto* select = std::get_if<app::action::SelectPerformanceTargetLayer>(&*action);
    if (!select) return false;
    const auto& layers = shell.standalone->layers();
    if (select->layer.get() >= layers.size()) return false;
    const auto& installed = layers[select->layer.get()].installed;
    return installed && std::holds_alternative<app::LiveInputSource>(installed->source.value);
}

// Carries out a finished plan. `now` is the instant the cycle began and drives the log gate and
// the scrub bookkeeping; `post_instant` is what the post cycle is given, and may be later.
void apply_shell_message_update_plan(shell::IcedShell& shell, const ShellMessageUpdatePlan& plan,
                                     base::Instant now, base::Instant post_instant, bool note_scrub,
                                     const ShellCycleHooks& hooks) {
    const auto label = shell_post_cycle_label(plan.kind, plan.scope);
    if (base::perf::enabled() && plan.kind == Kind::RebuildOnly && plan.scope == Scope::Full &&
        base::log::enabled(base::log::Level::Info, BROAD_LOG_TARGET) &&
        broad_rebuild_log_gate().admit(now)) {
        // A MIDI or OSC burst classifies every batch this way: one line a second.
        VLOG_INFO(
            BROAD_LOG_TARGET, "Broad shell rebuild classified: action={}, post_cycle={}, scope={}",
            plan.action ? fmt::format("Some({})", app::debug(*plan.action)) : std::string("None"),
            debug_name(plan.kind), debug_name(plan.scope));
    }
    // Written even for NoRebuild, where it reads "noop", so the label describes the latest cycle
    // and not the latest one that rebuilt.
    shell.interaction.last_post_cycle_label = label;
    if (note_scrub && plan.action) {
        if (const auto* scrub = std::get_if<app::action::ScrubLayer>(&*plan.action);
            scrub && scrub->layer.get() < shell.launch_schedule.scrub_tracking_len())
            shell.launch_schedule.note_scrub_dispatched(scrub->layer, now);
    }
    // NoRebuild skips all three steps. Otherwise the order counts: the post cycle rebuilds first,
    // then focus is released and the scrub overrides are laid over the rebuilt display, where an
    // earlier override could be replaced by the rebuild.
    if (plan.kind != Kind::NoRebuild) {
        hooks.post_cycle(shell, post_instant, plan.kind, plan.scope);
        release_focus_of_dropped_draft(shell);
        apply_recent_scrub_display_overrides(shell, now);
    }
}

// Scrub decision, then resolve: the action the message (or its replacement) resolved to.
std::optional<app::AppAction> scrub_then_resolve(shell::IcedShell& shell,
                                                 values::IcedMessage& message, base::Instant now,
                                                 const ShellCycleHooks& hooks) {
    const auto scrub = scrub_message_resolution_plan(shell, message, now);
    switch (scrub.kind) {
        case ScrubMessageResolution::Kind::Drop:
            // A dropped message never reaches the resolver, so nothing is applied and the caller
            // sees no action. A scrub deferred this way classifies as NoRebuild unless something
            // else widens the cycle.
            return std::nullopt;
        case ScrubMessageResolution::Kind::Replace:
            // Only the resolver sees the replacement. The caller goes on to classify with the
            // message it received and the action that came from the replacement.
            return hooks.resolve(shell, scrub.replacement());
        case ScrubMessageResolution::Kind::PassThrough:
            break;
    }
    // The classification still needs the message as received.
    return hooks.resolve(shell, message);
}

}  // namespace

std::string_view debug_name(Kind kind) {
    // Indexed by the enum value without a bounds check, so the names must stay in the order of the
    // enum's declaration. The scope and family overloads below keep the same rule.
    static constexpr std::string_view NAMES[] = {"FullSyncAndRebuild", "RebuildOnly", "NoRebuild"};
    return NAMES[static_cast<size_t>(kind)];
}

std::string_view debug_name(Scope scope) {
    static constexpr std::string_view NAMES[] = {"Full",
                                                 "TopBar",
                                                 "SelectedTarget",
                                                 "MediaBrowserControls",
                                                 "RuntimeSidebar",
                                                 "Transport",
                                                 "Crossfader",
                                                 "MixFxAndCrossfader",
                                                 "TransportAndCrossfader",
                                                 "TopBarAndCrossfader",
                                                 "ClipBank",
                                                 "ClipLaunch",
                                                 "DeckGeometry",
                                                 "TopBarAndDeckGeometry",
                                                 "VideoTick",
                                                 "None"};
    return NAMES[static_cast<size_t>(scope)];
}

std::string_view debug_name(Family family) {
    static constexpr std::string_view NAMES[] = {"Tempo",
                                                 "Selection",
                                                 "MediaBrowserDirectory",
                                                 "OutputRouting",
                                                 "CalibrationOverlay",
                                                 "AudienceOverride",
                                                 "CompositionCanvas",
                                                 "GeometryDrag",
                                                 "GeometryStructure",
                                                 "Crossfader",
                                                 "MixFx",
                                                 "Transport",
                                                 "LayerRouting",
                                                 "ClipBankEdit",
                                                 "ColumnLaunch",
                                                 "ClipLaunch"};
    return NAMES[static_cast<size_t>(family)];
}

// An empty result means the action belongs to no family; the two lookups below then answer with
// the full scope and with not complete.
std::optional<Family> shell_action_ui_family(const app::AppAction& action) {
    const FamilyEntry& entry = FAMILY_OF_ACTION[action.index()];
    return entry.by_payload ? entry.by_payload(action) : entry.family;
}

Scope shell_action_family_rebuild_scope(std::optional<Family> family) {
    return family ? FAMILY_REBUILD[static_cast<size_t>(*family)].scope : Scope::Full;
}

bool shell_action_family_is_ui_complete(std::optional<Family> family) {
    return family && FAMILY_REBUILD[static_cast<size_t>(*family)].ui_complete;
}

// The message's domain is looked at first, and only some domains defer to the action. A tick is a
// full sync over VideoTick even if an action came with it, and a hover or a layout change rebuilds
// nothing even if focus moved.
ShellPostClassification shell_message_post_classification(
    const values::IcedMessage& message, const std::optional<app::AppAction>& action,
    bool focus_changed) {
    ShellPostClassification out;
    switch (values::message_domain(message)) {
        case values::IcedMessageDomain::TextEntry:
            if (std::holds_alternative<values::message::MappingCoordinateFocused>(message))
                out = {Kind::RebuildOnly, Scope::TopBarAndDeckGeometry};
            else if (std::holds_alternative<values::message::MappingCoordinateReleased>(message))
                out = {by_action(action, focus_changed).kind, Scope::TopBar};
            else
                out = by_action(action, focus_changed);
            break;
        case values::IcedMessageDomain::Panel:
            out = std::holds_alternative<values::message::EndMappingGesture>(message)
                      ? ShellPostClassification{Kind::RebuildOnly, Scope::DeckGeometry}
                      : by_action(action, focus_changed);
            break;
        case values::IcedMessageDomain::Periodic:
            out = {Kind::FullSyncAndRebuild, Scope::VideoTick};
            break;
        case values::IcedMessageDomain::LibraryDragHover:
        case values::IcedMessageDomain::Layout:
            out = {Kind::NoRebuild, Scope::None};
            break;
        case values::IcedMessageDomain::LibraryDragStart:
            out = {Kind::RebuildOnly, Scope::TopBar};
            break;
        case values::IcedMessageDomain::LibraryDrop:
            out = {Kind::RebuildOnly, Scope::ClipBank};
            break;
        default:
            out = by_action(action, focus_changed);
            break;
    }
    // The top bar shows the focused coordinate.
    if (focus_changed && out.scope == Scope::DeckGeometry) out.scope = Scope::TopBarAndDeckGeometry;
    return out;
}

// The stronger kind wins and the order of the arguments does not matter, so a run of actions can
// be folded one at a time. RebuildOnly followed by FullSyncAndRebuild gives FullSyncAndRebuild,
// and a later NoRebuild does not lower it.
Kind combine_shell_post_cycle_kinds(Kind a, Kind b) {
    if (a == Kind::FullSyncAndRebuild || b == Kind::FullSyncAndRebuild)
        return Kind::FullSyncAndRebuild;
    if (a == Kind::RebuildOnly || b == Kind::RebuildOnly) return Kind::RebuildOnly;
    return Kind::NoRebuild;
}

namespace {
struct ScopeWords {
    std::string_view label, family;
};
// One row per scope in enum order, read by index. The array size is fixed, so a missing row would
// compile and leave empty words at the end. The last two rows, VideoTick and None, share the
// general "rebuild" with Full.
constexpr std::array<ScopeWords, SHELL_REBUILD_SCOPE_COUNT> REBUILD_ONLY_WORDS{{
    {"rebuild", "rebuild"},
    {"top", "top"},
    {"target", "target"},
    {"browser-input", "browser_input"},
    {"runtime", "runtime"},
    {"transport", "transport"},
    {"crossfader", "crossfader"},
    {"mixfx", "mixfx"},
    {"routing", "routing"},
    {"output-override", "output_override"},
    {"clips", "clips"},
    {"launch", "launch"},
    {"geometry", "geometry"},
    {"geometry", "geometry"},
    {"rebuild", "rebuild"},
    {"rebuild", "rebuild"},
}};

// The order of the tests is the rule. NoRebuild comes first, so a skipped ClipLaunch reads "noop";
// ClipLaunch comes before the full sync, so a launch that syncs the runtime reads "launch" and not
// "full". Only what is left, RebuildOnly, reaches the table.
ScopeWords post_cycle_words(Kind kind, Scope scope) {
    if (kind == Kind::NoRebuild) return {"noop", "noop"};
    if (scope == Scope::ClipLaunch) return {"launch", "launch"};
    if (kind == Kind::FullSyncAndRebuild)
        return scope == Scope::VideoTick ? ScopeWords{"video", "video"}
                                         : ScopeWords{"full", "full"};
    return REBUILD_ONLY_WORDS[static_cast<size_t>(scope)];
}
}  // namespace

std::string_view shell_post_cycle_label(Kind kind, Scope scope) {
    return post_cycle_words(kind, scope).label;
}
std::string_view shell_post_cycle_family(Kind kind, Scope scope) {
    return post_cycle_words(kind, scope).family;
}

ShellCycleHooks default_shell_cycle_hooks() {
    // The entries are positional and must follow the struct's order: pre cycle, resolve, post
    // cycle. Callers that need one step changed take this set and overwrite that member.
    return {
        [](shell::IcedShell& shell, base::Instant now) {
            run_shell_pre_message_cycle_at(shell, now);
        },
        [](shell::IcedShell& shell, values::IcedMessage message) {
            return resolve_and_apply_shell_message(shell, std::move(message));
        },
        [](shell::IcedShell& shell, base::Instant now, Kind kind, Scope scope) {
            run_shell_post_message_cycle_with_kind_at(shell, now, kind, scope);
        },
    };
}

namespace {

// Each action as a `Dispatch` through the scrub decision and the resolver; the
// kinds merged into `merged`, the per-action scopes not kept.
Kind resolve_dispatched_actions(shell::IcedShell& shell, std::vector<app::AppAction> actions,
                                base::Instant now, const ShellCycleHooks& hooks, Kind merged) {
    // Focus is sampled around each action, so a move is charged to the action that caused it.
    // Starting from RebuildOnly, a crossfader move keeps the kind there and a clip slot trigger
    // after it raises the whole batch to FullSyncAndRebuild.
    for (auto& action : actions) {
        // Counts the action before the scrub decision, so one that is then dropped is counted too.
        // A single message is counted only once it has resolved to an action.
        ++shell.actions_resolved;
        values::IcedMessage message = values::message::Dispatch{std::move(action)};
        const shell::TextFocus focus_before = shell.interaction.text_focus;
        auto resolved = scrub_then_resolve(shell, message, now, hooks);
        const bool focus_changed = !(shell.interaction.text_focus == focus_before);
        auto classification = shell_message_post_classification(message, resolved, focus_changed);
        if (selected_live_layer(shell, resolved)) classification.kind = Kind::FullSyncAndRebuild;
        merged = combine_shell_post_cycle_kinds(merged, classification.kind);
    }
    return merged;
}

}  // namespace

std::optional<app::AppAction> update_shell_message(shell::IcedShell& shell,
                                                   values::IcedMessage message,
                                                   std::span<const CarriedInput> carried) {
    // Built once on the first call and shared by later ones, which spares making three
    // std::function objects per message.
    static const ShellCycleHooks hooks = default_shell_cycle_hooks();
    return update_shell_message_with_hooks(shell, std::move(message), hooks, carried);
}

std::optional<app::AppAction> update_shell_message_with_hooks(
    shell::IcedShell& shell, values::IcedMessage message, const ShellCycleHooks& hooks,
    std::span<const CarriedInput> carried) {
    const base::Instant now = shell::shell_now(shell);
    // Must be asked before the pre cycle: that step fires the due work, and afterwards there would
    // be nothing left to show that this cycle needs a full sync.
    const bool due_work = shell_pre_cycle_has_due_work(shell, now);
    hooks.pre_cycle(shell, shell::shell_now(shell));
    // Sampled after the pre cycle, so only focus moves made while resolving the message count as
    // its own.
    const shell::TextFocus focus_before = shell.interaction.text_focus;

    std::optional<app::AppAction> action = scrub_then_resolve(shell, message, now, hooks);
    if (action) ++shell.actions_resolved;

    const bool focus_changed = !(shell.interaction.text_focus == focus_before);
    auto classification = shell_message_post_classification(message, action, focus_changed);
    if (selected_live_layer(shell, action))
        classification = {Kind::FullSyncAndRebuild, Scope::Full};
    // Due work overrides whatever the message asked for. Even a key that resolved to nothing,
    // classified as NoRebuild, runs a full cycle, since the fired work changed state the message
    // knows nothing about.
    if (due_work) classification = {Kind::FullSyncAndRebuild, Scope::Full};

    bool carried_actions = false;
    // Starts at RebuildOnly, so carried actions cause at least a rebuild. It is read only if the
    // flag above was set.
    Kind carried_kind = Kind::RebuildOnly;
    // An input may call this more than once; the kind is fed back in and keeps accumulating. Empty
    // lists leave the scoped classification alone. The lambda refers to locals of this function,
    // so an input must not keep it beyond the call.
    const ApplyCarriedActions apply = [&](std::vector<app::AppAction> actions) {
        if (actions.empty()) return;
        carried_actions = true;
        carried_kind =
            resolve_dispatched_actions(shell, std::move(actions), now, hooks, carried_kind);
    };
    for (const auto& input : carried) input(shell, apply);
    // Several actions may touch different parts and their scopes are not kept, so the scope
    // becomes Full. The message's own action still goes into the plan by itself.
    if (carried_actions)
        classification = {combine_shell_post_cycle_kinds(classification.kind, carried_kind),
                          Scope::Full};

    ShellMessageUpdatePlan plan{std::move(action), classification.kind, classification.scope};
    // The clock is read again here, so the post cycle gets the instant after resolving and carried
    // inputs, while scrub bookkeeping keeps the instant the cycle began.
    apply_shell_message_update_plan(shell, plan, now, shell::shell_now(shell), true, hooks);
    shell.refresh_lazy_view_snapshots();
    return std::move(plan.action);
}

void update_shell_dispatch_batch(shell::IcedShell& shell, std::vector<app::AppAction> actions) {
    // An empty batch leaves no trace: no pre cycle, no new label and no snapshot refresh.
    if (actions.empty()) return;
    static const ShellCycleHooks hooks = default_shell_cycle_hooks();
    const base::Instant now = shell::shell_now(shell);
    const bool due_work = shell_pre_cycle_has_due_work(shell, now);
    hooks.pre_cycle(shell, now);
    const Kind merged =
        resolve_dispatched_actions(shell, std::move(actions), now, hooks, Kind::RebuildOnly);
    // No single action stands for the batch, so the plan carries none. The full scope means that a
    // batch holding just a crossfader move is labelled "rebuild" where the same move as a message
    // is labelled "crossfader".
    const ShellMessageUpdatePlan plan{std::nullopt, due_work ? Kind::FullSyncAndRebuild : merged,
                                      Scope::Full};
    // Unlike the single message path, one instant is used throughout and scrub noting is switched
    // off; with no action in the plan there would be none to note.
    apply_shell_message_update_plan(shell, plan, now, now, false, hooks);
    shell.refresh_lazy_view_snapshots();
}

std::optional<core::app::AppAction> cycle_one_message(shell::IcedShell& shell,
                                                      values::IcedMessage message) {
    return update_shell_message(shell, std::move(message));
}

}  // namespace vantrel::ui::update
