/*
 * Holds one layer's current picture behind a mutex and decides who may replace it. Each claim
 * takes the next number and makes its sink the holder; a decoded frame is converted outside the
 * lock, then lands only if that number still holds the slot and the picture's key differs. A
 * landing raises the revision and takes the whole watcher list, whose wakers run after unlocking.
 * A window arms first, compares revisions on a wake, and must arm again to get the next one.
 */
#include "render/program/frame_slot.h"

#include <mutex>
#include <new>

#include "base/perf/perf.h"
#include "render/program/frame_trace.h"

namespace vantrel::render::program {

// Recycles the few blocks the shared image sources of one sink live in, so a
// decoder's steady stream of frames allocates nothing. Blocks come back from
// whichever thread drops the last reference.
class FrameSourcePool : public std::enable_shared_from_this<FrameSourcePool> {
  public:
    static constexpr size_t KEPT = 8;

    // Reserved up front, so give() never has to grow the list while it takes a block back.
    FrameSourcePool() { free_.reserve(KEPT); }
    ~FrameSourcePool() {
        for (void* p : free_) ::operator delete(p);
    }

    void* take(size_t bytes) {
        {
            std::lock_guard lock(mutex_);
            // The first request fixes the block size; a later request of another size bypasses the
            // list and goes to plain new and delete.
            if (block_ == 0) block_ = bytes;
            if (bytes == block_ && !free_.empty()) {
                void* p = free_.back();
                free_.pop_back();
                return p;
            }
        }
        return ::operator new(bytes);
    }
    void give(void* p, size_t bytes) {
        {
            std::lock_guard lock(mutex_);
            // With eight idle blocks kept, a ninth coming back is deleted.
            if (bytes == block_ && free_.size() < KEPT) {
                free_.push_back(p);
                return;
            }
        }
        ::operator delete(p);
    }

  private:
    std::mutex mutex_;
    size_t block_ = 0;
    std::vector<void*> free_;
};

namespace {

template <class T>
struct PoolAllocator {
    using value_type = T;
    // Each shared block keeps an allocator copy with this reference, so the pool outlives its sink
    // until the last image source is gone.
    std::shared_ptr<FrameSourcePool> pool;

    explicit PoolAllocator(std::shared_ptr<FrameSourcePool> p) : pool(std::move(p)) {}
    // allocate_shared rebinds the allocator to its own block type, and the rebound copy must draw
    // on the same pool.
    template <class U>
    PoolAllocator(const PoolAllocator<U>& o) : pool(o.pool) {}
    T* allocate(size_t n) {
        // Blocks come from plain operator new, which promises no more than the default alignment.
        static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
        return static_cast<T*>(pool->take(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) { pool->give(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const PoolAllocator<U>& o) const {
        return pool == o.pool;
    }
};

}  // namespace

struct FrameSlotState {
    std::mutex mutex;
    std::optional<LayerPicture> frame;
    // Moves only in replace(), by one per changed picture, so an equal revision means an unchanged
    // slot.
    uint64_t revision = 0;
    uint64_t claims = 0;
    std::optional<uint64_t> holder;
    // Set by the holder's first drawable frame, even when its key matches the picture already
    // shown.
    bool holder_shows = false;
    std::optional<base::Duration> decoded_position;
    std::vector<FrameWatcher> watchers;
    // Zero until a trace hands out an id, which the slot then keeps.
    uint64_t trace_id = 0;

    uint64_t trace_identity(FrameTraceRecorder& trace) {
        if (trace_id == 0) trace_id = trace.allocate_slot();
        return trace_id;
    }

    // With the lock held. False (and `next` left in place) when the keys say
    // it is the picture already shown; else the previous picture is handed
    // back in `next`, to be dropped after unlocking.
    bool replace(std::optional<LayerPicture>& next) {
        // Two empty sides count as the same and a picture against none never does; the keys are
        // read only when both sides hold a picture.
        const bool same =
            frame.has_value() == next.has_value() && (!frame || frame->key == next->key);
        if (same) return false;
        std::swap(frame, next);
        revision += 1;
        if (auto* trace = frame_trace(); trace && trace->window_clock()) {
            if (uint64_t id = trace_identity(*trace); id != 0) {
                trace->window_record(std::nullopt,
                                     {WindowTraceKind::SlotPublished, id, revision, false});
            }
        }
        if (auto* trace = frame_trace();
            trace && frame && frame->key.pts_nanos &&
            frame->key.frame_domain.kind == FrameDomain::Kind::CpuPublication) {
            if (auto now = trace->cadence_clock()) {
                trace->cadence_record(
                    "slot",
                    {frame->key.frame_domain.producer, frame->key.source_id, *frame->key.pts_nanos},
                    *now, *now);
            }
        }
        return true;
    }
};

LayerFrameSlot::LayerFrameSlot() : state_(std::make_shared<FrameSlotState>()) {}

std::shared_ptr<DecoderFrameSink> LayerFrameSlot::claim(video::VideoOrientation orientation,
                                                        uint64_t source_id) const {
    uint64_t number;
    {
        std::lock_guard lock(state_->mutex);
        state_->claims += 1;
        number = state_->claims;
        // Taking over makes the former sink stale: with claim 1 holding, a new claim stores 2 here
        // and sink 1 no longer matches.
        state_->holder = number;
        state_->holder_shows = false;
        state_->decoded_position.reset();
    }
    return std::make_shared<DecoderFrameSink>(*this, number, source_id, orientation);
}

void LayerFrameSlot::publish(std::optional<LayerPicture> frame) const {
    std::lock_guard lock(state_->mutex);
    // A held slot drops the UI's picture outright; it is not kept for after release().
    if (state_->holder) return;
    // Stamped with the newest claim, which a source that refused the sink (a
    // still) also took: a program built before that source was installed
    // tells its picture from the one it was built with, as it does a
    // decoder's, and keeps drawing its own until the program fading into it.
    if (frame) frame->claim = state_->claims;
    // The replaced picture ends up in the by-value parameter, which outlives the lock guard, so
    // its memory is freed after unlocking.
    state_->replace(frame);
}

std::optional<LayerPicture> LayerFrameSlot::current() const {
    std::lock_guard lock(state_->mutex);
    return state_->frame;
}

void LayerFrameSlot::release() const {
    std::lock_guard lock(state_->mutex);
    // An empty holder matches no sink, so the last one is refused from here on. The claim count
    // stays, so its number is not handed out again.
    state_->holder.reset();
    state_->holder_shows = false;
    state_->decoded_position.reset();
}

bool LayerFrameSlot::shows_its_holders_picture() const {
    std::lock_guard lock(state_->mutex);
    return state_->holder.has_value() && state_->holder_shows;
}

std::optional<base::Duration> LayerFrameSlot::decoder_position() const {
    std::lock_guard lock(state_->mutex);
    return state_->decoded_position;
}

uint64_t LayerFrameSlot::revision() const {
    std::lock_guard lock(state_->mutex);
    return state_->revision;
}

uint64_t LayerFrameSlot::claims() const {
    std::lock_guard lock(state_->mutex);
    return state_->claims;
}

std::optional<uint64_t> LayerFrameSlot::holder() const {
    std::lock_guard lock(state_->mutex);
    return state_->holder;
}

size_t LayerFrameSlot::watcher_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->watchers.size();
}

uint64_t LayerFrameSlot::watch(const std::shared_ptr<const SlotWatchToken>& token,
                               const FrameWaker& waker, uint64_t window) const {
    std::lock_guard lock(state_->mutex);
    auto& watchers = state_->watchers;
    // Watches that died without a publication are swept out here, so closed windows do not pile up
    // in the list.
    std::erase_if(watchers, [](const FrameWatcher& w) { return w.token.expired(); });
    bool registered = false;
    for (const auto& w : watchers) {
        // Neither token ordering before the other means both share one control block; this
        // compares identity without locking the weak pointer.
        if (!w.token.owner_before(token) && !token.owner_before(w.token)) registered = true;
    }
    // Arming again before a wake keeps the first waker and window; the new ones are ignored.
    if (!registered) watchers.push_back(FrameWatcher{token, waker, window});
    // Window 0 is no window of the trace (its rows are the loop's own).
    if (auto* trace = frame_trace();
        trace && window != 0 && state_->frame && trace->window_clock()) {
        if (uint64_t id = state_->trace_identity(*trace); id != 0) {
            trace->window_record(window, {WindowTraceKind::SlotArmed, id, state_->revision, false});
        }
    }
    // Read under the same lock as the registration: a publication is either already in this number
    // or still finds the watcher, so none slips between.
    return state_->revision;
}

DecoderFrameSink::DecoderFrameSink(LayerFrameSlot slot, uint64_t claim, uint64_t source_id,
                                   video::VideoOrientation orientation)
    : slot_(std::move(slot)),
      claim_(claim),
      source_id_(source_id),
      orientation_(orientation),
      pool_(std::make_shared<FrameSourcePool>()) {}

bool DecoderFrameSink::publish(video::VideoSnapshotPayload frame) {
    FrameSourcePool* pool = pool_.get();
    // Converting before taking the lock keeps readers of the slot from waiting on it. A frame that
    // cannot be drawn leaves the slot untouched.
    auto converted = program_frame_from_decoded(
        frame, source_id_, orientation_, [pool](ProgramShaderImageSource&& source) {
            return SharedImageSource(std::allocate_shared<const ProgramShaderImageSource>(
                PoolAllocator<ProgramShaderImageSource>(pool->shared_from_this()),
                std::move(source)));
        });
    if (!converted) return false;
    converted->claim = claim_;
    const auto pts = frame.pacing_pts();

    std::vector<FrameWatcher> woken;
    uint64_t revision = 0, trace_id = 0;
    FrameSlotState& state = *slot_.state_;
    {
        std::unique_lock lock(state.mutex);
        // The claim may have been lost during the conversion, so it is checked under the lock that
        // also guards the replacement.
        if (state.holder != claim_) {
            lock.unlock();
            return false;
        }
        state.holder_shows = true;
        if (!state.replace(converted)) {
            lock.unlock();
            return false;
        }
        state.decoded_position = pts;
        // Emptying the list makes each watch one-shot. The wakers must run after unlocking, since
        // one that arms again would lock this same mutex.
        woken.swap(state.watchers);
        revision = state.revision;
        trace_id = state.trace_id;
    }
    // The previous picture (now in `converted`) and the wakes leave the lock.
    converted.reset();
    base::perf::record_event("frame.slot.decoder_published");
    for (auto& w : woken) {
        // The window may have gone since it armed; its waker is then not called.
        if (w.token.expired()) continue;
        if (auto* trace = frame_trace();
            trace && trace_id != 0 && w.window != 0 && trace->window_clock()) {
            trace->window_record(w.window, {WindowTraceKind::SlotWake, trace_id, revision, false});
        }
        if (w.waker) w.waker();
    }
    return true;
}

void FrameSlotWatch::arm(SlotWatch& state, const FrameWaker& waker) const {
    state.revisions.clear();
    // Revisions are stored in slot order, because check() pairs them with the slots by index.
    for (const auto& slot : slots_)
        state.revisions.push_back(slot.watch(state.token, waker, window_));
}

bool FrameSlotWatch::check(const SlotWatch& state) const {
    // A different number of slots counts as a move by itself, and the loop that would index both
    // lists is then skipped.
    bool moved = state.revisions.size() != slots_.size();
    for (size_t i = 0; !moved && i < slots_.size(); ++i) {
        moved = slots_[i].revision() != state.revisions[i];
    }
    if (moved) base::perf::record_event("frame.slot.wake_redraw");
    if (auto* trace = frame_trace(); trace && window_ != 0 && trace->window_clock()) {
        trace->window_record(window_, {WindowTraceKind::WakeChecked, 0, 0, moved});
    }
    return moved;
}

}  // namespace vantrel::render::program
