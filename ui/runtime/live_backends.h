#pragma once
// The live backends a layer can show, as the layer runtime reaches them: one
// interface for every kind's receivers, and the factory that turns a live
// source into a running backend. Which kinds exist and what each one's
// receivers, refusals and opt-in are is the program's wiring to say
// (ui/wiring/live_kinds.cpp); a kind it leaves out answers as an absent backend
// does.

#include <array>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/runtime_options.h"
#include "core/app/live_input.h"
#include "media/video/decoder.h"
#include "ui/values/status.h"

namespace vantrel::ui::runtime {

using values::LiveConnectError;
using LiveConnectResult = std::expected<media::video::VideoDecoder, LiveConnectError>;

// One kind's receivers.
class LiveReceivers {
  public:
    virtual ~LiveReceivers() = default;
    // A receiver for one source text of the kind: NoSender while nothing sends
    // there, NotConfigured while the kind's runtime is missing, Failed with the
    // reason otherwise.
    virtual LiveConnectResult connect(const std::string& text) = 0;
    // Blocking: joins the start-up workers of abandoned connects.
    virtual void join_orphaned_startup_workers() {}
};

// How the layer runtime connects one kind.
struct LiveKindConnector {
    bool opted_in = false;
    // Texts a show may name but the kind refuses before any receiver is asked
    // (template-given texts are outside input): the refusal's message.
    std::optional<std::string> (*refuse)(const std::string& text) = nullptr;
    // Null: this build carries none.
    std::shared_ptr<LiveReceivers> receivers;
};
// One per kind, in kind order.
using LiveKindConnectors = std::array<LiveKindConnector, core::app::LIVE_INPUT_KIND_COUNT>;

// Shared by every connect thread; callable from several at once.
using LiveBackendFactory = std::function<LiveConnectResult(const core::app::LiveInputSource&)>;

// Answers NotConfigured for every source.
LiveBackendFactory default_live_backend_factory();

// A kind not opted in, or without receivers, answers NotConfigured; a refused
// text Failed with the refusal; every other source the receivers' answer.
LiveBackendFactory live_backend_factory(LiveKindConnectors kinds);

}  // namespace vantrel::ui::runtime
