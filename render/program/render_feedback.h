#pragma once
// Facts only the frame path knows, carried back to the application: whether
// the projector output really presented the prepared program (and which
// override revision it shows), and the evidence a capture run collects about
// both views and each layer's presented-frame cadence.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/layer_index.h"
#include "base/poison_mutex.h"
#include "base/time.h"
#include "render/program/layer_input.h"

namespace vantrel::render::program {

inline constexpr const char* OUTPUT_PREPARATION_FAILED =
    "program texture preparation remained invalid";
inline constexpr const char* OUTPUT_PRESENT_FAILED =
    "the output window's frames were not presented";

struct OutputPresented {
    uint64_t override_revision = 0;
    bool operator==(const OutputPresented&) const = default;
};
struct OutputFailed {
    std::string message;
    bool operator==(const OutputFailed&) const = default;
};
// Variants in order: Presented, Failed.
using OutputRenderEvent = std::variant<OutputPresented, OutputFailed>;

// Never 0.
uint64_t next_output_render_feedback_generation();

// A cloneable handle; copies share one state. Generation 0 ignores every call.
class OutputRenderFeedback {
  public:
    OutputRenderFeedback() : OutputRenderFeedback(0) {}
    static OutputRenderFeedback armed(uint64_t generation) {
        return OutputRenderFeedback(generation);
    }

    void record_prepared(uint64_t override_revision) const;
    // True when the failure event was just published.
    bool record_invalid_at(base::Instant now) const;
    void record_drawn() const;
    void record_presented() const;
    // A present the swapchain refused; a second of them is a failure event.
    // True when the failure event was just published.
    bool record_present_failed_at(base::Instant now) const;
    std::optional<base::Instant> grace_deadline() const;
    void poll(base::Instant now) const;
    std::optional<OutputRenderEvent> take() const;
    bool healthy() const;
    bool same(const OutputRenderFeedback& o) const { return state_ == o.state_; }

    struct State;

  private:
    explicit OutputRenderFeedback(uint64_t generation);
    explicit OutputRenderFeedback(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
    friend void observe_presents(const OutputRenderFeedback&);
    friend void record_output_surface_presented();
    friend void record_output_surface_present_failed(base::Instant now);
};

// Present events of the output window go to the newest registered feedback.
void observe_presents(const OutputRenderFeedback& feedback);
void record_output_surface_presented();
// A present the swapchain refused (counted); a second of them fails the output.
void record_output_surface_present_failed(base::Instant now);

using WindowId = uint64_t;
// The render host's names for the two windows a capture binds.
inline constexpr WindowId CAPTURE_CONTROL_WINDOW = 1;
inline constexpr WindowId CAPTURE_OUTPUT_WINDOW = 2;

struct TargetEvidence {
    bool prepared = false;
    bool drawn = false;
    std::optional<base::Instant> presented_at;
};

struct PresentedFrame {
    FrameDomain domain;
    unsigned __int128 ordinal = 0;
    uint64_t source_id = 0;
    bool operator==(const PresentedFrame&) const = default;
};
std::optional<PresentedFrame> presented_frame_of(const ShaderImageKey& key);

struct PresentedStep {
    enum class Kind : uint8_t { Fresh = 0, FreshKnownSkip = 1, Repeated = 2, Rewound = 3 };
    base::LayerIndex layer;
    Kind kind = Kind::Fresh;
    uint64_t skipped = 0;
    bool operator==(const PresentedStep&) const = default;
};
std::optional<PresentedStep> step_from(base::LayerIndex layer, const PresentedFrame& previous,
                                       const PresentedFrame& current);

struct LayerCadence {
    base::LayerIndex layer;
    std::optional<PresentedFrame> drawn;
    std::optional<PresentedFrame> shown;
};
struct PresentedCadence {
    std::vector<LayerCadence> layers;
    void drawn(base::LayerIndex layer, std::optional<PresentedFrame> frame);
    std::vector<PresentedStep> presented();
};

// Monitor: the control window's Output Monitor while the output carries the
// measured program; it is evidence only that its first picture is behind.
enum class CaptureRenderTarget : uint8_t { Program = 0, Source = 1, Monitor = 2 };

struct CaptureExpectations {
    std::vector<base::LayerIndex> layers;
    std::optional<base::LayerIndex> preview_layer;
    bool allow_hidden_layers = false;
    std::optional<std::vector<base::LayerIndex>> required_program_layers;
    ProgramPreviewSurface program_surface = ProgramPreviewSurface::Control;
    // Whether the control window's source preview is drawn here and must show too.
    bool source_preview = true;
    // With the program on the output: the control window's Output Monitor
    // draws the same layers on the same render thread. A software GPU builds
    // a program's code at its first draw, holding every window for a second
    // or more, so the measuring waits for the monitor's first picture of the
    // measured layers to have been presented.
    bool output_monitor = false;
};

struct CaptureRenderState {
    CaptureExpectations expect;
    std::optional<WindowId> control;
    std::optional<WindowId> output;
    uint64_t epoch = 0;
    TargetEvidence program;
    TargetEvidence source;
    TargetEvidence monitor;
    PresentedCadence program_cadence;
    bool measuring = false;
    bool lost = false;
    bool active = false;

    void begin_frame(WindowId window);
    std::vector<PresentedStep> presented(WindowId window, base::Instant now);
    bool accepts_layers(CaptureRenderTarget target,
                        std::span<const ProgramPreviewLayerInput> inputs) const;
};

struct CaptureShared {
    base::PoisonMutex mutex;
    CaptureRenderState state;
};

struct CaptureRenderWitness {
    std::shared_ptr<CaptureShared> state;
    uint64_t epoch = 0;
    CaptureRenderTarget target = CaptureRenderTarget::Program;
};

// The owning handle of one capture run; dropping it stops the run.
class CaptureRenderFeedback {
  public:
    explicit CaptureRenderFeedback(CaptureExpectations expectations);
    CaptureRenderFeedback(const CaptureRenderFeedback&) = delete;
    CaptureRenderFeedback& operator=(const CaptureRenderFeedback&) = delete;
    ~CaptureRenderFeedback();

    void bind_windows(std::optional<WindowId> control, std::optional<WindowId> output);
    void start_measuring();
    void invalidate();
    void stop();
    std::optional<CaptureRenderWitness> witness(ProgramPreviewKind kind,
                                                ProgramPreviewSurface surface) const;
    bool ready(base::Instant now);

    // Reads for tests and the capture run.
    CaptureRenderState snapshot() const;
    const std::shared_ptr<CaptureShared>& shared() const { return shared_; }

  private:
    std::shared_ptr<CaptureShared> shared_;
};

void capture_prepared(const std::optional<CaptureRenderWitness>& witness,
                      std::span<const ProgramPreviewLayerInput> inputs, bool accepted);
void capture_drawn(
    const std::optional<CaptureRenderWitness>& witness,
    std::span<const ProgramPreviewLayerInput> inputs,
    const std::function<std::optional<ShaderImageKey>(const ShaderImageKey&)>& cached_key);

enum class FrameSpanKind : uint8_t { Draw, Present, Other };
void observe_capture_frame(FrameSpanKind kind, WindowId window, base::Instant at);
void record_presented_step(const PresentedStep& step);

}  // namespace vantrel::render::program
