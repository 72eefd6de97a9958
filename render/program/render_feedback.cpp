/*
 * Turns prepare, draw and present calls from the frame path into output events and capture
 * evidence. On the output side a valid prepare, a draw and a present lead to one pending event
 * that take() removes, while a second of invalid prepares or refused presents leads to a failure
 * event. On the capture side capture_prepared and capture_drawn mark evidence through a witness,
 * observe_capture_frame turns those marks into present times, and ready() judges how fresh they
 * are. Each side keeps its state behind a PoisonMutex and finds it through a global weak pointer
 * with its own mutex. The global and state locks are never held together, and wakes and step
 * counters run after the state lock is released.
 */
#include "render/program/render_feedback.h"

#include <array>
#include <mutex>
#include <stdexcept>

#include "base/perf/perf.h"
#include "base/runtime_wake.h"
#include "render/program/frame_trace.h"

namespace vantrel::render::program {

// Shared by all copies of a handle. prepare_valid, drawn and presented describe the latest prepare
// and are cleared by the next one; healthy and reported_override_revision outlast it, so that a
// steady run of good frames publishes nothing new.
struct OutputRenderFeedback::State {
    base::PoisonMutex mutex;
    uint64_t generation = 0;
    bool prepare_valid = false;
    bool drawn = false;
    bool presented = false;
    bool healthy = false;
    uint64_t prepared_override_revision = 0;
    std::optional<uint64_t> reported_override_revision;
    std::optional<base::Instant> invalid_since;
    // A run of presents the swapchain refused; a prepare does not end it.
    std::optional<base::Instant> present_failed_since;
    // Holds at most one event. A newer Presented replaces one not yet taken, but a failure is
    // never overwritten, because the record calls return early while it waits.
    std::optional<OutputRenderEvent> pending_event;

    bool failed_pending() const {
        return pending_event && std::holds_alternative<OutputFailed>(*pending_event);
    }
    // True when a Presented event was published (the caller wakes after unlocking).
    bool publish() {
        // Publishes only on a change. With revision 5 already reported, another present of 5 is
        // silent and a present of 6 publishes. After a failure healthy is false, so even revision
        // 5 is announced again.
        if (healthy && reported_override_revision == prepared_override_revision) return false;
        healthy = true;
        reported_override_revision = prepared_override_revision;
        pending_event = OutputPresented{prepared_override_revision};
        return true;
    }
};

namespace {
std::atomic<uint64_t> g_next_generation{0};
std::mutex g_present_mutex;
// Weak, so registering does not keep a feedback alive. Once its last handle is gone, lock() gives
// null and presents are ignored.
std::weak_ptr<OutputRenderFeedback::State> g_present_observer;

// Whole seconds are compared: 999 ms still counts as recent, 1000 ms does not. A time before since
// also counts as recent, so timestamps that arrive out of order cannot trigger a failure.
bool recent_second(base::Instant since, base::Instant now) {
    return now < since || now.saturating_duration_since(since).as_secs() == 0;
}
}  // namespace

uint64_t next_output_render_feedback_generation() {
    const uint64_t previous = g_next_generation.fetch_add(1);
    return previous == 0 ? 1 : previous;
}

OutputRenderFeedback::OutputRenderFeedback(uint64_t generation)
    : state_(std::make_shared<State>()) {
    state_->generation = generation;
}

void OutputRenderFeedback::record_prepared(uint64_t revision) const {
    auto g = state_->mutex.lock();
    auto& s = *state_;
    if (g.poisoned() || s.generation == 0 || s.failed_pending()) return;
    s.prepare_valid = true;
    // The new revision has to be drawn and presented itself. If these flags stayed set, a present
    // of the previous picture would vouch for it.
    s.drawn = s.presented = false;
    s.prepared_override_revision = revision;
    s.invalid_since.reset();
}

bool OutputRenderFeedback::record_invalid_at(base::Instant now) const {
    auto g = state_->mutex.lock();
    auto& s = *state_;
    // Any waiting event, even a Presented, stops the call before it touches the state, so a run of
    // invalid prepares cannot begin until that event has been taken.
    if (g.poisoned() || s.generation == 0 || s.pending_event) return false;
    s.prepare_valid = s.drawn = s.presented = false;
    // Only the first invalid call of a run sets the start. With a start at 10.0 s, a call at 10.9
    // s returns false and one at 11.0 s publishes the failure; a valid prepare in between clears
    // the start.
    if (!s.invalid_since) s.invalid_since = now;
    if (recent_second(*s.invalid_since, now)) return false;
    s.healthy = false;
    s.pending_event = OutputFailed{OUTPUT_PREPARATION_FAILED};
    return true;
}

void OutputRenderFeedback::record_drawn() const {
    bool woke = false;
    {
        // The lock ends with this block, before the wake, so a woken thread that calls take() does
        // not find the mutex still held here.
        auto g = state_->mutex.lock();
        auto& s = *state_;
        if (g.poisoned() || s.generation == 0 || s.failed_pending() || !s.prepare_valid) return;
        s.drawn = true;
        if (s.presented) woke = s.publish();
    }
    if (woke) base::runtime_wake::wake();
}

void OutputRenderFeedback::record_presented() const {
    bool woke = false;
    {
        auto g = state_->mutex.lock();
        auto& s = *state_;
        // A present with no draw since the last prepare shows an older picture. It is ignored
        // entirely and does not end a run of refused presents either.
        if (g.poisoned() || s.generation == 0 || s.failed_pending() || !s.drawn) return;
        s.present_failed_since.reset();
        s.presented = true;
        woke = s.publish();
    }
    if (woke) base::runtime_wake::wake();
}

bool OutputRenderFeedback::record_present_failed_at(base::Instant now) const {
    auto g = state_->mutex.lock();
    auto& s = *state_;
    if (g.poisoned() || s.generation == 0 || s.pending_event) return false;
    // Timed like the invalid prepares but with its own start, which only a counted present clears.
    // Prepares may keep succeeding while the swapchain refuses every frame, and the output must
    // still fail after a second.
    if (!s.present_failed_since) s.present_failed_since = now;
    if (recent_second(*s.present_failed_since, now)) return false;
    s.healthy = false;
    s.pending_event = OutputFailed{OUTPUT_PRESENT_FAILED};
    return true;
}

std::optional<base::Instant> OutputRenderFeedback::grace_deadline() const {
    auto g = state_->mutex.lock();
    // Covers invalid prepares only, not refused presents. The deadline is the first moment at
    // which poll can publish: a run that began at 10.0 s gives 11.0 s, where recent_second turns
    // false.
    if (g.poisoned() || !state_->invalid_since || state_->pending_event) return std::nullopt;
    return *state_->invalid_since + base::Duration::from_secs(1);
}

void OutputRenderFeedback::poll(base::Instant now) const {
    bool invalid;
    {
        auto g = state_->mutex.lock();
        // Polls only a run that has already begun, since record_invalid_at would otherwise start
        // one on a healthy output. It takes the same mutex itself, so the lock here ends first.
        invalid = !g.poisoned() && state_->invalid_since.has_value();
    }
    if (invalid && record_invalid_at(now)) base::runtime_wake::wake();
}

std::optional<OutputRenderEvent> OutputRenderFeedback::take() const {
    auto g = state_->mutex.lock();
    if (g.poisoned()) return std::nullopt;
    // Emptying the slot also ends the pause after a failure: prepares, draws and presents are
    // recorded again from here on.
    return std::exchange(state_->pending_event, std::nullopt);
}

bool OutputRenderFeedback::healthy() const {
    auto g = state_->mutex.lock();
    return !g.poisoned() && state_->healthy;
}

void observe_presents(const OutputRenderFeedback& feedback) {
    std::lock_guard lock(g_present_mutex);
    g_present_observer = feedback.state_;
}

void record_output_surface_presented() {
    std::shared_ptr<OutputRenderFeedback::State> state;
    {
        std::lock_guard lock(g_present_mutex);
        // The strong reference keeps the state alive after the global lock is dropped, even if the
        // last handle goes away meanwhile.
        state = g_present_observer.lock();
    }
    if (state) OutputRenderFeedback(state).record_presented();
}

void record_output_surface_present_failed(base::Instant now) {
    // Counted even when no feedback is registered.
    base::perf::record_event("output_surface.present_failed");
    std::shared_ptr<OutputRenderFeedback::State> state;
    {
        std::lock_guard lock(g_present_mutex);
        state = g_present_observer.lock();
    }
    // record_present_failed_at reports its event by return value and does not wake, unlike
    // record_presented, so the wake belongs here.
    if (state && OutputRenderFeedback(state).record_present_failed_at(now))
        base::runtime_wake::wake();
}

// ---- presented-frame cadence ----

std::optional<PresentedFrame> presented_frame_of(const ShaderImageKey& key) {
    // A picture without a timestamp has no place in an order, so it takes no part in the cadence.
    if (!key.pts_nanos) return std::nullopt;
    return PresentedFrame{key.frame_domain, *key.pts_nanos, key.source_id};
}

std::optional<PresentedStep> step_from(base::LayerIndex layer, const PresentedFrame& prev,
                                       const PresentedFrame& cur) {
    // Ordinals compare only within one source and one domain. After a switch of either there is no
    // step, rather than a false rewind or skip.
    if (cur.source_id != prev.source_id || cur.domain != prev.domain) return std::nullopt;
    using K = PresentedStep::Kind;
    if (cur.ordinal < prev.ordinal) return PresentedStep{layer, K::Rewound, 0};
    if (cur.ordinal == prev.ordinal) return PresentedStep{layer, K::Repeated, 0};
    // Here the ordinal is a time, so the gap between two frames is not a number of skipped frames.
    if (cur.domain.kind == FrameDomain::Kind::MediaTime) return PresentedStep{layer, K::Fresh, 0};
    // Equal and smaller ordinals have returned already, so this cannot wrap. From 7 to 10 gives 2
    // skipped frames, from 7 to 8 gives 0.
    const unsigned __int128 d = cur.ordinal - prev.ordinal - 1;
    // A gap too large for the 64-bit skipped field is reported as fresh without a count instead of
    // being cut short.
    if (d > UINT64_MAX) return PresentedStep{layer, K::Fresh, 0};
    return PresentedStep{layer, K::FreshKnownSkip, static_cast<uint64_t>(d)};
}

void PresentedCadence::drawn(base::LayerIndex layer, std::optional<PresentedFrame> frame) {
    for (auto& e : layers) {
        if (e.layer == layer) {
            // Drawing a layer again before the present replaces its frame. An empty frame is
            // stored too and breaks the comparison at the next present.
            e.drawn = frame;
            return;
        }
    }
    layers.push_back({layer, frame, std::nullopt});
}

std::vector<PresentedStep> PresentedCadence::presented() {
    std::vector<PresentedStep> steps;
    for (auto& e : layers) {
        auto cur = std::exchange(e.drawn, std::nullopt);
        // shown takes the drawn frame even when that is empty. If a layer shows 5, then nothing,
        // then 9, the 9 yields no step, because its predecessor is no longer known.
        auto prev = std::exchange(e.shown, cur);
        if (cur && prev) {
            if (auto step = step_from(e.layer, *prev, *cur)) steps.push_back(*step);
        }
    }
    return steps;
}

// ---- capture feedback ----

namespace {

std::mutex g_capture_mutex;
std::weak_ptr<CaptureShared> g_capture_observer;
// Lets observe_capture_frame return without taking a lock while no capture is bound.
std::atomic<bool> g_capture_active{false};

bool same_window(const std::optional<WindowId>& a, const std::optional<WindowId>& b) {
    return a == b;
}

void next_epoch(CaptureRenderState& s) {
    // A wrapped counter could make an old witness match again, so running out is an error.
    if (s.epoch == UINT64_MAX) throw std::logic_error("capture render epoch exhausted");
    s.epoch += 1;
}

void reset_evidence(CaptureRenderState& s) {
    s.program = {};
    s.source = {};
    s.monitor = {};
    // The cadence goes as well, so that no step is measured across the reset.
    s.program_cadence = {};
}

bool is_recent(const std::optional<base::Instant>& at, base::Instant now) {
    return at && recent_second(*at, now);
}

bool is_program_window(const CaptureRenderState& s, WindowId w) {
    // An unbound window is an empty optional and equals no id, so nothing counts as the program
    // window before bind_windows has set it.
    const auto& bound =
        s.expect.program_surface == ProgramPreviewSurface::Control ? s.control : s.output;
    return bound == w;
}

bool counts(const CaptureRenderWitness& w, const CaptureRenderState& s) {
    // A witness handed out at epoch 3 is worthless once invalidate or a change of windows has
    // moved the state to 4, so late calls cannot add evidence to the new epoch.
    return s.active && w.epoch == s.epoch;
}

TargetEvidence& evidence(CaptureRenderState& s, CaptureRenderTarget t) {
    switch (t) {
        case CaptureRenderTarget::Program:
            return s.program;
        case CaptureRenderTarget::Source:
            return s.source;
        case CaptureRenderTarget::Monitor:
            break;
    }
    return s.monitor;
}

bool watches_monitor(const CaptureRenderState& s) {
    return s.expect.output_monitor && s.expect.program_surface == ProgramPreviewSurface::Output;
}

}  // namespace

void CaptureRenderState::begin_frame(WindowId window) {
    // Runs at the start of a window's draw, before capture_prepared and capture_drawn, so a later
    // present counts only what this frame prepared and drew. The control window can carry several
    // targets, hence separate checks.
    if (is_program_window(*this, window)) {
        program.prepared = program.drawn = false;
        // Only the drawn frames are dropped; the shown ones stay for comparison at the next
        // present.
        for (auto& e : program_cadence.layers) e.drawn.reset();
    }
    if (control == window && expect.source_preview) source.prepared = source.drawn = false;
    if (control == window && watches_monitor(*this)) monitor.prepared = monitor.drawn = false;
}

std::vector<PresentedStep> CaptureRenderState::presented(WindowId window, base::Instant now) {
    std::vector<PresentedStep> steps;
    auto present = [&](TargetEvidence& e) {
        const bool drawn = std::exchange(e.drawn, false);
        // While measuring, each present needs a draw of its own and an earlier present less than a
        // second old. Presents at 10.0 s and 10.9 s keep the run, 10.0 s and 11.0 s lose it. The
        // check must come before the next line replaces the time it reads.
        if (measuring && (!drawn || !is_recent(e.presented_at, now))) lost = true;
        e.presented_at = drawn ? std::optional(now) : std::nullopt;
        return drawn;
    };
    if (is_program_window(*this, window)) {
        if (present(program)) {
            steps = program_cadence.presented();
        } else {
            // A present without an accepted program draw breaks the sequence, so the next frame
            // starts a new one instead of being compared across the gap.
            program_cadence = {};
        }
    }
    if (control == window && expect.source_preview) present(source);
    // Once shown, the monitor has paid its first draw; its later frames are
    // not what the run measures.
    if (control == window && watches_monitor(*this) && std::exchange(monitor.drawn, false))
        monitor.presented_at = now;
    return steps;
}

bool CaptureRenderState::accepts_layers(CaptureRenderTarget target,
                                        std::span<const ProgramPreviewLayerInput> inputs) const {
    // A test card or an outgoing fade disqualifies the frame for every target, whatever its layers
    // are.
    for (const auto& in : inputs) {
        if (in.test_card || in.outgoing) return false;
    }
    auto expected = [&](base::LayerIndex l) {
        return std::find(expect.layers.begin(), expect.layers.end(), l) != expect.layers.end();
    };
    if (target == CaptureRenderTarget::Source) {
        if (inputs.size() != 1 || !expected(inputs[0].source_layer_index)) return false;
        return !expect.preview_layer || *expect.preview_layer == inputs[0].source_layer_index;
    }
    auto sequence_is = [&](const std::vector<base::LayerIndex>& want) {
        if (want.size() != inputs.size()) return false;
        for (size_t i = 0; i < want.size(); ++i) {
            if (inputs[i].source_layer_index != want[i]) return false;
        }
        return true;
    };
    // The strictest rule that is set wins: a required list must match exactly and in order;
    // without one, and with hidden layers not allowed, the full expected list must match the same
    // way.
    if (expect.required_program_layers) return sequence_is(*expect.required_program_layers);
    if (!expect.allow_hidden_layers) return sequence_is(expect.layers);
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (!expected(inputs[i].source_layer_index)) return false;
        // With hidden layers allowed, a subset in strictly rising order passes. For expected
        // layers 0, 1 and 2, the inputs 0, 2 are accepted, while 2, 0 and 0, 0 are refused. No
        // inputs at all also pass.
        if (i > 0 && !(inputs[i - 1].source_layer_index < inputs[i].source_layer_index))
            return false;
    }
    return true;
}

CaptureRenderFeedback::CaptureRenderFeedback(CaptureExpectations expectations)
    : shared_(std::make_shared<CaptureShared>()) {
    shared_->state.expect = std::move(expectations);
    shared_->state.active = true;
}

CaptureRenderFeedback::~CaptureRenderFeedback() {
    stop();
}

void CaptureRenderFeedback::bind_windows(std::optional<WindowId> control,
                                         std::optional<WindowId> output) {
    {
        auto g = shared_->mutex.lock();
        if (g.poisoned()) return;
        auto& s = shared_->state;
        // Binding the same windows again keeps the epoch and the evidence, so repeated calls do no
        // harm. A change makes earlier witnesses stale and, during measuring, loses the run.
        if (!same_window(s.control, control) || !same_window(s.output, output)) {
            s.lost = s.lost || s.measuring;
            next_epoch(s);
            s.control = control;
            s.output = output;
            reset_evidence(s);
        }
    }
    std::lock_guard lock(g_capture_mutex);
    g_capture_observer = shared_;
    // Pairs with the acquire load in observe_capture_frame.
    g_capture_active.store(true, std::memory_order_release);
}

void CaptureRenderFeedback::start_measuring() {
    auto g = shared_->mutex.lock();
    if (!g.poisoned()) shared_->state.measuring = true;
}

void CaptureRenderFeedback::invalidate() {
    auto g = shared_->mutex.lock();
    if (g.poisoned()) return;
    auto& s = shared_->state;
    // Sticky: nothing resets lost, so ready() stays false for the rest of this run.
    s.lost = s.lost || s.measuring;
    next_epoch(s);
    reset_evidence(s);
}

void CaptureRenderFeedback::stop() {
    {
        auto g = shared_->mutex.lock();
        if (g.poisoned()) return;
        shared_->state.active = false;
    }
    std::lock_guard lock(g_capture_mutex);
    // A newer capture may have registered since, and only the capture still registered may clear
    // the observer. This also makes a second stop(), such as the one from the destructor,
    // harmless.
    if (g_capture_observer.lock() == shared_) {
        g_capture_observer.reset();
        g_capture_active.store(false, std::memory_order_release);
    }
}

std::optional<CaptureRenderWitness> CaptureRenderFeedback::witness(
    ProgramPreviewKind kind, ProgramPreviewSurface surface) const {
    auto g = shared_->mutex.lock();
    const auto& s = shared_->state;
    if (g.poisoned() || !s.active) return std::nullopt;
    if (kind == ProgramPreviewKind::ProgramOutput && surface == s.expect.program_surface)
        return CaptureRenderWitness{shared_, s.epoch, CaptureRenderTarget::Program};
    if (kind == ProgramPreviewKind::SourcePreview && surface == ProgramPreviewSurface::Control)
        return CaptureRenderWitness{shared_, s.epoch, CaptureRenderTarget::Source};
    // Reached only when the measured program is on the output, as a program measured on the
    // control window has matched the first branch.
    if (kind == ProgramPreviewKind::ProgramOutput && surface == ProgramPreviewSurface::Control &&
        watches_monitor(s))
        return CaptureRenderWitness{shared_, s.epoch, CaptureRenderTarget::Monitor};
    return std::nullopt;
}

bool CaptureRenderFeedback::ready(base::Instant now) {
    auto g = shared_->mutex.lock();
    if (g.poisoned()) return false;
    auto& s = shared_->state;
    const bool both = is_recent(s.program.presented_at, now) &&
                      (!s.expect.source_preview || is_recent(s.source.presented_at, now));
    // This call also writes: during measuring a stale target loses the run for good. It catches a
    // window that has stopped presenting altogether, which the check made at each present cannot
    // see.
    s.lost = s.lost || (s.measuring && !both);
    // The monitor needs one present of any age, not a recent one.
    const bool monitor_shown = !watches_monitor(s) || s.monitor.presented_at.has_value();
    return s.active && both && monitor_shown && !s.lost;
}

CaptureRenderState CaptureRenderFeedback::snapshot() const {
    auto g = shared_->mutex.lock();
    return shared_->state;
}

void capture_prepared(const std::optional<CaptureRenderWitness>& witness,
                      std::span<const ProgramPreviewLayerInput> inputs, bool accepted) {
    if (!witness || !witness->state) return;
    auto g = witness->state->mutex.lock();
    auto& s = witness->state->state;
    if (g.poisoned() || !counts(*witness, s)) return;
    const bool monitor = witness->target == CaptureRenderTarget::Monitor;
    // The monitor is held to the program's layer rules, since it has to draw the same layers.
    const bool frame_counts =
        accepted &&
        s.accepts_layers(monitor ? CaptureRenderTarget::Program : witness->target, inputs);
    // A refused frame during measuring loses the run, except on the monitor, which is not being
    // measured.
    if (!frame_counts && s.measuring && !monitor) s.lost = true;
    auto& e = evidence(s, witness->target);
    e.prepared = frame_counts;
    e.drawn = false;
    // A refused frame withdraws the earlier present, so ready() waits for a new one. The monitor
    // keeps its time during measuring, because its first picture stays shown and ready() would
    // otherwise turn false.
    if (!frame_counts && !(monitor && s.measuring)) e.presented_at.reset();
}

void capture_drawn(
    const std::optional<CaptureRenderWitness>& witness,
    std::span<const ProgramPreviewLayerInput> inputs,
    const std::function<std::optional<ShaderImageKey>(const ShaderImageKey&)>& cached_key) {
    if (!witness || !witness->state) return;
    auto g = witness->state->mutex.lock();
    auto& s = witness->state->state;
    if (g.poisoned() || !counts(*witness, s)) return;
    auto& e = evidence(s, witness->target);
    // A draw counts only if the prepare of this frame was accepted.
    e.drawn = e.prepared;
    if (witness->target != CaptureRenderTarget::Program || !e.prepared) return;
    for (const auto& in : inputs) {
        // The cadence follows the key that cached_key returns, not the one requested. Without one,
        // an empty frame is recorded and the layer yields no step at the next present.
        auto key = cached_key(in.image_key);
        auto frame = key ? presented_frame_of(*key) : std::nullopt;
        if (frame && frame->domain.kind == FrameDomain::Kind::CpuPublication) {
            if (auto* trace = frame_trace()) {
                if (auto now = trace->cadence_clock()) {
                    trace->cadence_record(
                        "encoded_program",
                        {frame->domain.producer, frame->source_id, frame->ordinal}, *now, *now);
                }
            }
        }
        s.program_cadence.drawn(in.source_layer_index, frame);
    }
}

void observe_capture_frame(FrameSpanKind kind, WindowId window, base::Instant at) {
    if (kind == FrameSpanKind::Other || !g_capture_active.load(std::memory_order_acquire)) return;
    std::shared_ptr<CaptureShared> shared;
    {
        std::lock_guard lock(g_capture_mutex);
        shared = g_capture_observer.lock();
    }
    if (!shared) return;
    std::vector<PresentedStep> steps;
    {
        auto g = shared->mutex.lock();
        if (g.poisoned() || !shared->state.active) return;
        if (kind == FrameSpanKind::Draw) {
            shared->state.begin_frame(window);
        } else {
            // Has to run even when the steps are dropped below, as it also updates the present
            // times and lost.
            steps = shared->state.presented(window, at);
            // The output's presents are counted by the renderer's own cadence already.
            if (shared->state.expect.program_surface == ProgramPreviewSurface::Output)
                steps.clear();
        }
    }
    for (const auto& step : steps) record_presented_step(step);
}

namespace {
struct PresentedFramePerfKeys {
    const char* fresh;
    const char* repeated;
    const char* skipped;
    const char* rewound;
    const char* skip_known;
};
#define VANTREL_LAYER_KEYS(n)                                                               \
    PresentedFramePerfKeys {                                                                \
        "presented_frame.layer." #n ".fresh", "presented_frame.layer." #n ".repeated",      \
            "presented_frame.layer." #n ".skipped", "presented_frame.layer." #n ".rewound", \
            "presented_frame.layer." #n ".skip_known"                                       \
    }
constexpr std::array<PresentedFramePerfKeys, 4> PRESENTED_FRAME_KEYS{
    VANTREL_LAYER_KEYS(1), VANTREL_LAYER_KEYS(2), VANTREL_LAYER_KEYS(3), VANTREL_LAYER_KEYS(4)};
#undef VANTREL_LAYER_KEYS
}  // namespace

void record_presented_step(const PresentedStep& step) {
    // Layer indices start at 0 and the key names at 1, so index 0 records under layer.1. Layers
    // past the fourth are not counted.
    if (step.layer.get() >= PRESENTED_FRAME_KEYS.size()) return;
    const auto& k = PRESENTED_FRAME_KEYS[step.layer.get()];
    using K = PresentedStep::Kind;
    switch (step.kind) {
        case K::Fresh:
            base::perf::record_event(k.fresh);
            break;
        case K::FreshKnownSkip:
            base::perf::record_event(k.fresh);
            // Recorded even when nothing was skipped, which tells a known gap of zero from a plain
            // Fresh step whose gap is unknown.
            base::perf::record_event(k.skip_known);
            if (step.skipped != 0) base::perf::record_event_count(k.skipped, step.skipped);
            break;
        case K::Repeated:
            base::perf::record_event(k.repeated);
            break;
        case K::Rewound:
            base::perf::record_event(k.rewound);
            break;
    }
}

}  // namespace vantrel::render::program
