#pragma once
// The live-input kinds the program carries, one descriptor each in one table:
// what turns the kind on, how a discovery pass finds its sources, which source
// texts it refuses and what connects one. The show model's facts of a kind
// (scheme, label) are core::app::facts(kind); its receivers live in
// media/live/<kind>/. The layer runtime connects through the table
// (live_kind_connectors), the discovery pass asks it kind by kind, and the
// control window lists live sources while any kind is on.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/runtime_options.h"
#include "core/app/live_input.h"
#include "ui/runtime/live_backends.h"
#include "ui/wiring/live_source_discovery.h"

namespace vantrel::ui::wiring {

// What turns a kind on: every launch, a switch of the command line's live
// group, or nothing (a kind shows may name that this build cannot receive).
struct LiveKindOptIn {
    enum class By : uint8_t { Nothing, EveryLaunch, Switch };
    By by = By::Nothing;
    bool base::LiveInputArgs::*flag = nullptr;  // for `By::Switch`

    bool holds(const base::LiveInputArgs& args) const {
        return by == By::EveryLaunch || (by == By::Switch && flag && args.*flag);
    }
};

struct LiveSourceKind {
    core::app::LiveInputBackendKind kind;
    LiveKindOptIn opt_in;
    // Asked inside the pass's budget (its stop reported as the kind's failure),
    // or straight from the configuration.
    bool budgeted = true;
    // The sources one pass finds while the kind is on; null: none.
    base::Result<std::vector<core::app::LiveInputSource>> (*discover)(
        const DiscoveryBudget&, const LiveSourceDiscoveryConfig&) = nullptr;
    // A source text refused before any receiver is asked, with its message.
    std::optional<std::string> (*refuse)(const std::string& text) = nullptr;
    // The kind's receivers for the running program; null: none in this build.
    std::shared_ptr<runtime::LiveReceivers> (*receivers)() = nullptr;
    // Its sources come and go with nothing that tells the program (senders on
    // the network): while it lists any, only a pass every 2 s finds them. A
    // camera's node is watched, and a socket is the command line's.
    bool found_only_by_passes = false;
};

// In kind order, one per kind.
std::span<const LiveSourceKind> live_source_kinds();
const LiveSourceKind& live_source_kind(core::app::LiveInputBackendKind kind);
// The kinds the command line's live group turns on, each by its own row.
LiveKindSet live_kinds_opted_in(const base::LiveInputArgs& args);

// What the layer runtime connects through: whether each kind is on, its
// refusals and a fresh set of its receivers.
runtime::LiveKindConnectors live_kind_connectors(const LiveKindSet& opted_in);

// The kinds' own readings of their receivers' errors.
runtime::LiveConnectError dmabuf_connect_error(const base::Error& error);
runtime::LiveConnectError camera_connect_error(const base::Error& error);
// Template-given targets are outside input: a V4L2 target must name a video
// node (directly or through its stable links), a PipeWire one a node.
std::optional<std::string> refuse_camera_target(const std::string& target);

// The NDI finder's current sender names; starts it on first use.
TargetFinder ndi_sender_finder();

}  // namespace vantrel::ui::wiring
