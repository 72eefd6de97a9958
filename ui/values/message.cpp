/*
 * Answers questions about a message without routing it: constexpr tables, built from the static
 * members of each alternative and read by variant index, give its name and domain. The perf label
 * starts from such a table too, and visits the payload when the label hangs on the action or the
 * mesh flag inside. The two yes-or-no questions look for a scrub action and read a declared fact.
 * The tables follow the variant order by construction, so an appended message needs no edit to
 * them.
 */
#include "ui/values/message.h"

#include <utility>

#include "base/sealed_variant_impl.h"
#include "ui/values/message_facts.h"

// Copy, move and destruction of every alternative, compiled here once.
template class vantrel::base::SealedVariant<VANTREL_ICED_MESSAGE_TYPES>;

namespace vantrel::ui::values {

namespace {

// The pack lists the alternatives in index order, so entry i is the label of the action whose
// index() is i.
template <size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> action_label_table(std::index_sequence<I...>) {
    return {std::variant_alternative_t<I, core::app::AppAction>::PERF_LABEL...};
}
constexpr auto ACTION_LABELS =
    action_label_table(std::make_index_sequence<core::app::APP_ACTION_COUNT>());

template <size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> message_names(std::index_sequence<I...>) {
    return {std::variant_alternative_t<I, IcedMessage>::NAME...};
}
constexpr auto MESSAGE_NAMES = message_names(std::make_index_sequence<ICED_MESSAGE_COUNT>());

template <size_t... I>
constexpr std::array<IcedMessageDomain, sizeof...(I)> message_domains(std::index_sequence<I...>) {
    return {std::variant_alternative_t<I, IcedMessage>::DOMAIN...};
}
constexpr auto MESSAGE_DOMAINS = message_domains(std::make_index_sequence<ICED_MESSAGE_COUNT>());

constexpr std::string_view mapping_point_label(bool mesh_point) {
    return mesh_point ? core::app::action::SetLayerMeshWarpPoint::PERF_LABEL
                      : core::app::action::SetLayerWarpCorner::PERF_LABEL;
}
// Overloaded because one message holds the flag itself and the other holds it inside its field.
bool mesh_point_of(const message::MappingPointDragged& m) {
    return m.mesh_point;
}
bool mesh_point_of(const message::MappingCoordinateSet& m) {
    return m.field.mesh_point;
}

template <size_t... I>
constexpr std::array<PerfLabelSource, sizeof...(I)> label_sources(std::index_sequence<I...>) {
    return {std::variant_alternative_t<I, IcedMessage>::PERF_LABEL...};
}
constexpr auto LABEL_SOURCES = label_sources(std::make_index_sequence<ICED_MESSAGE_COUNT>());

// The pointer refers into `m` and lives no longer than it; null means another kind of message.
// Text input messages carry actions too but are not looked into.
const core::app::AppAction* dispatched_action(const IcedMessage& m) {
    if (auto* d = std::get_if<message::Dispatch>(&m)) return &d->action;
    if (auto* d = std::get_if<message::DispatchExtended>(&m)) return &d->action;
    if (auto* d = std::get_if<message::DispatchKeepingMenu>(&m)) return &d->action;
    return nullptr;
}

}  // namespace

std::string_view domain_name(IcedMessageDomain domain) {
    // Indexed by the enumerator's value, so the names must stand in the order of the enum.
    static constexpr std::string_view NAMES[] = {
        "Periodic",    "ActionDispatch", "LibraryDragHover", "Layout",      "LibraryDragStart",
        "LibraryDrop", "ScrubRelease",   "TextEntry",        "Shortcut",    "MidiAssignment",
        "Picker",      "Panel",          "FileDrop",         "WindowEvent", "OutputMonitors",
        "LiveSources", "Persistence",
    };
    return NAMES[static_cast<size_t>(domain)];
}

std::string_view app_action_perf_label(const core::app::AppAction& action) {
    return ACTION_LABELS[action.index()];
}

std::string_view message_name(const IcedMessage& m) {
    return MESSAGE_NAMES[m.index()];
}

IcedMessageDomain message_domain(const IcedMessage& m) {
    return MESSAGE_DOMAINS[m.index()];
}

std::string_view message_perf_label(const IcedMessage& m) {
    // Own-name messages are answered from the table; the visitor still needs its last branch,
    // since std::visit compiles it for every alternative.
    if (LABEL_SOURCES[m.index()] == PerfLabelSource::OwnName) return MESSAGE_NAMES[m.index()];
    return std::visit(
        []<class M>(const M& message) -> std::string_view {
            if constexpr (M::PERF_LABEL == PerfLabelSource::DispatchedAction)
                return app_action_perf_label(message.action);
            else if constexpr (M::PERF_LABEL == PerfLabelSource::MappingPointAction)
                return mapping_point_label(mesh_point_of(message));
            else
                return M::NAME;
        },
        m);
}

bool is_scrub_dispatch(const IcedMessage& m) {
    const auto* action = dispatched_action(m);
    return action && std::holds_alternative<core::app::action::ScrubLayer>(*action);
}

bool commits_mapping_gesture_first(const IcedMessage& m) {
    // The type alone decides: no message declares this fact ByPayload.
    return answer_message_fact(
        m, []<class M>(std::type_identity<M>) { return M::COMMITS_MAPPING_GESTURE_FIRST; },
        NO_PAYLOAD_ANSWER);
}

}  // namespace vantrel::ui::values
