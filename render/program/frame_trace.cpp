#include "render/program/frame_trace.h"

#include <atomic>

namespace vantrel::render::program {

namespace {
std::atomic<FrameTraceRecorder*> g_recorder{nullptr};
}

void install_frame_trace(FrameTraceRecorder* recorder) {
    g_recorder.store(recorder, std::memory_order_release);
}

FrameTraceRecorder* frame_trace() {
    return g_recorder.load(std::memory_order_acquire);
}

}  // namespace vantrel::render::program
