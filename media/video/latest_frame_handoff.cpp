/*
 * Passes decoded frames from a producer to a consumer through a single slot in which a newer frame
 * replaces an untaken one. store_measured fills the slot; take_latest, try_take_latest and
 * recv_latest_timeout empty it. Once land_current has opened the direct path, matching frames also
 * go straight to the attached sink and are marked presented, so that they are not shown twice. The
 * slot, sink and direct format are guarded by mutex_, while frame_pending_ and direct_active_
 * mirror parts of that state for checks without the lock. clear() starts a new generation, and
 * frames stored under an older one are dropped.
 */
#include "media/video/latest_frame_handoff.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/perf/perf.h"

namespace vantrel::media::video {

std::string_view format_label(GstreamerDecodedFormat f) {
    switch (f) {
        case GstreamerDecodedFormat::Rgba:
            return "RGBA";
        case GstreamerDecodedFormat::Nv12:
            return "NV12";
        case GstreamerDecodedFormat::Nv12Dmabuf:
            return "NV12-DMABUF";
    }
    return "RGBA";
}

// Relies on the order of the variant's alternatives: reordering them would silently change the
// reported format.
GstreamerDecodedFormat GstreamerDecodedFrame::format() const {
    switch (value.index()) {
        case 0:
            return GstreamerDecodedFormat::Rgba;
        case 1:
            return GstreamerDecodedFormat::Nv12;
        default:
            return GstreamerDecodedFormat::Nv12Dmabuf;
    }
}

std::pair<uint32_t, uint32_t> GstreamerDecodedFrame::dimensions() const {
    if (auto* r = std::get_if<VideoFrame>(&value)) return {r->width, r->height};
    if (auto* y = std::get_if<YuvFrame>(&value)) return {y->width, y->height};
    const auto& g = std::get<GpuResidentFrame>(value);
    // A GPU frame without a descriptor has no size to report, so it counts as 0 by 0.
    if (!g.descriptor) return {0, 0};
    return {g.descriptor->width(), g.descriptor->height()};
}

base::Duration GstreamerDecodedFrame::pts() const {
    return std::visit([](const auto& f) { return f.pts; }, value);
}

VideoSnapshotPayload GstreamerDecodedFrame::to_payload() const {
    return std::visit([](const auto& f) { return VideoSnapshotPayload{f}; }, value);
}

namespace {
bool same_planes(const DmabufFrameDescriptor& a, const DmabufFrameDescriptor& b) {
    if (a.planes.size() != b.planes.size()) return false;
    for (size_t i = 0; i < a.planes.size(); ++i) {
        if (a.planes[i].offset != b.planes[i].offset || a.planes[i].stride != b.planes[i].stride)
            return false;
    }
    return true;
}
}  // namespace

// Tells whether two frames are the same published picture without reading pixels: CPU frames are
// compared by buffer address, size, layout and pts. Equal pixels in different buffers count as
// different, and the publication stamp is not compared.
bool same_publication(const GstreamerDecodedFrame& a, const GstreamerDecodedFrame& b) {
    if (a.value.index() != b.value.index()) return false;
    if (auto* x = std::get_if<VideoFrame>(&a.value)) {
        const auto& y = std::get<VideoFrame>(b.value);
        return x->pixels.data() == y.pixels.data() && x->pixels.size() == y.pixels.size() &&
               x->width == y.width && x->height == y.height && x->pts == y.pts &&
               x->format == y.format;
    }
    if (auto* x = std::get_if<YuvFrame>(&a.value)) {
        const auto& y = std::get<YuvFrame>(b.value);
        return x->y_plane.data() == y.y_plane.data() && x->y_plane.size() == y.y_plane.size() &&
               x->uv_plane.data() == y.uv_plane.data() && x->uv_plane.size() == y.uv_plane.size() &&
               x->width == y.width && x->height == y.height && x->y_stride == y.y_stride &&
               x->uv_stride == y.uv_stride && x->format == y.format &&
               x->sampling_mode() == y.sampling_mode() && x->pts == y.pts;
    }
    const auto& x = std::get<GpuResidentFrame>(a.value);
    const auto& y = std::get<GpuResidentFrame>(b.value);
    if (x.pts != y.pts || x.identity != y.identity) return false;
    // With a descriptor missing on either side, the frames match only if both lack one.
    if (!x.descriptor || !y.descriptor) return x.descriptor == y.descriptor;
    const auto& dx = x.descriptor->dmabuf();
    const auto& dy = y.descriptor->dmabuf();
    // For the fence only its presence is compared, not which fence it is.
    return dx.width == dy.width && dx.height == dy.height && dx.fourcc == dy.fourcc &&
           dx.modifier == dy.modifier && dx.yuv_color == dy.yuv_color &&
           (dx.acquire_fence != nullptr) == (dy.acquire_fence != nullptr) && same_planes(dx, dy);
}

std::atomic<uint64_t>& LAST_PRODUCER() {
    static std::atomic<uint64_t> last{0};
    return last;
}

// Takes the next process-wide producer number, the first being 1. The compare-exchange loop lets
// threads create sources at once without sharing a number. At UINT64_MAX the counter stops instead
// of wrapping, and the source stays without a producer, so next() returns nothing.
FramePublicationSource FramePublicationSource::create() {
    FramePublicationSource s;
    uint64_t cur = LAST_PRODUCER().load();
    while (cur != UINT64_MAX) {
        if (LAST_PRODUCER().compare_exchange_weak(cur, cur + 1)) {
            s.producer = cur + 1;
            break;
        }
    }
    return s;
}

std::optional<FramePublication> FramePublicationSource::next() {
    // An exhausted ordinal ends the stamps rather than repeating one.
    if (!producer || last_ordinal == UINT64_MAX) return std::nullopt;
    last_ordinal += 1;
    return FramePublication{*producer, last_ordinal};
}

std::optional<GstreamerDecodedFrame> HandoffFrame::into_unpresented() && {
    // A frame the sink already received is withheld, so a caller cannot tell it from an empty
    // slot.
    if (presented) return std::nullopt;
    return std::move(frame);
}

// Makes f the current frame. A pts below the current position is read as a loop wrap: going from
// 9.96 s to 0 s uses up one pending wrap and anchors position 0 to now. Forward steps leave the
// anchor alone, so it marks the start of the current pass.
void FramePresentation::accept(GstreamerDecodedFrame f, base::Instant now) {
    base::Duration t = f.pts();
    if (t < position) {
        if (pending_loop_wraps > 0) pending_loop_wraps -= 1;
        anchor_instant = now;
        anchor_position = t;
    }
    position = t;
    frame = std::move(f);
}

std::shared_ptr<LatestFrameHandoff> LatestFrameHandoff::create(WakeFn wake,
                                                               const base::Clock* clock) {
    return std::make_shared<LatestFrameHandoff>(std::move(wake), clock);
}

LatestFrameHandoff::LatestFrameHandoff(WakeFn wake, const base::Clock* clock)
    : wake_(std::move(wake)), clock_(clock) {
    state_.publication = FramePublicationSource::create();
    state_.presentation.anchor_instant = now();
}

base::Instant LatestFrameHandoff::now() const {
    // The clock is used through a pointer, so it must outlive the handoff; without one the real
    // time is taken.
    return clock_ ? clock_->now() : base::Instant::now();
}

base::Error LatestFrameHandoff::poisoned_error() const {
    return base::Error(std::string(HANDOFF_LOCK_POISONED));
}

namespace {
// GPU-resident frames are left without a stamp.
void set_stamp(GstreamerDecodedFrame& f, std::optional<FramePublication> stamp) {
    if (auto* r = std::get_if<VideoFrame>(&f.value)) r->publication = stamp;
    if (auto* y = std::get_if<YuvFrame>(&f.value)) y->publication = stamp;
}
}  // namespace

// Stores f as the newest frame and, if the direct path accepts it, sends it to the sink as well.
// Under the lock it checks the generation, stamps the frame, decides on delivery and swaps the
// slot; publishing and waking follow after the lock is released. A stale frame returns Ok, since
// dropping it is normal after a clear.
HandoffFlow LatestFrameHandoff::store_measured(uint64_t generation, GstreamerDecodedFrame f,
                                               HandoffTraceSample* trace) {
    // Holds its own reference to the sink, so the sink survives until publish() returns even if
    // attach_sink replaces it meanwhile.
    std::optional<std::pair<std::shared_ptr<DecodedFrameSink>, GstreamerDecodedFrame>> delivery;
    // Declared outside the locked block so that the replaced frame is destroyed after the mutex is
    // free.
    std::optional<HandoffFrame> previous;
    bool wake = false;
    {
        std::unique_lock lock(mutex_);
        if (poisoned_.is_set()) return HandoffFlow::Error;
        // clear() raises the generation under this same mutex, so a frame from before a clear
        // cannot slip into the emptied slot afterwards.
        if (generation_.load(std::memory_order_acquire) != generation) {
            lock.unlock();
            base::perf::record_event("video.gstreamer.handoff.stale_dropped");
            return HandoffFlow::Ok;
        }
        auto& st = state_;
        // DMABUF frames use up no ordinal, so the numbering covers RGBA and NV12 frames only.
        if (f.format() != GstreamerDecodedFormat::Nv12Dmabuf) {
            auto stamp = st.publication.next();
            set_stamp(f, stamp);
            if (trace) trace->accepted(stamp);
        } else if (trace) {
            trace->accepted(std::nullopt);
        }

        if (st.frame && f.format() == GstreamerDecodedFormat::Rgba) {
            base::Duration incoming = f.pts();
            base::Duration held = st.frame->frame.pts();
            if (incoming == held) {
                base::perf::record_event(
                    "video.gstreamer.prefetch_probe.handoff_overwrite.same_pts");
            } else if (incoming < held) {
                base::perf::record_event(
                    "video.gstreamer.prefetch_probe.handoff_overwrite.backward_or_loop");
            } else if (incoming - held > base::Duration::from_millis(100)) {
                // The earlier branches have ruled out incoming <= held, so the difference is
                // positive here.
                base::perf::record_event(
                    "video.gstreamer.prefetch_probe.handoff_overwrite.forward_gap_over_100ms");
            } else {
                base::perf::record_event(
                    "video.gstreamer.prefetch_probe.handoff_overwrite.forward");
            }
        }

        bool presented = false;
        bool direct_failed = false;
        if (st.direct_format) {
            auto [expected, w, h] = *st.direct_format;
            bool pass = f.format() == expected && f.dimensions() == std::pair{w, h};
            if (!pass && f.format() != expected) {
                // Formed for diagnostics and dropped: a mismatch only turns the
                // direct path off.
                (void)fmt::format(
                    "GStreamer decoded-frame format mismatch: expected {}, received {}",
                    format_label(expected), format_label(f.format()));
            }
            if (pass) {
                if (st.sink) {
                    // Runs for a repeated frame too, so position and loop counting advance even
                    // when nothing is sent.
                    st.presentation.accept(f, now());
                    // land_current may have sent this very picture already; the sink then gets no
                    // second copy, but the frame still counts as presented.
                    if (!(st.last_published && same_publication(*st.last_published, f))) {
                        st.last_published = f;
                        delivery.emplace(st.sink, f);
                    }
                    presented = true;
                }
            } else {
                // A change of format or size closes the direct path until land_current opens it
                // again. For example, a 1280 × 720 frame closes a path opened for 1920 × 1080.
                st.direct_format.reset();
                direct_active_.store(false);
                direct_failed = true;
            }
        }

        previous = std::move(st.frame);
        // f is moved only here, after the presentation, last_published and the delivery have taken
        // their copies.
        st.frame = HandoffFrame{std::move(f), presented};
        frame_pending_.store(true);
        ready_.notify_one();

        // One wake per generation: three frames stored in a row wake the consumer once, until
        // rearm_frame_wake resets the mark. A closed direct path wakes it regardless, because
        // frames now have to be pulled from the slot.
        wake = st.woken_generation != generation || direct_failed;
        st.woken_generation = generation;
    }
    // Called without the lock, so a slow sink does not hold up the methods that need the mutex.
    if (delivery) delivery->first->publish(delivery->second.to_payload());
    if (wake && wake_) wake_();
    base::perf::record_event("video.gstreamer.handoff.published");
    if (previous) base::perf::record_event("video.gstreamer.handoff.overwritten");
    return HandoffFlow::Ok;
}

base::Result<void> LatestFrameHandoff::attach_sink(std::shared_ptr<DecodedFrameSink> sink) {
    std::lock_guard lock(mutex_);
    if (poisoned_.is_set()) {
        sink.reset();
        return std::unexpected(poisoned_error());
    }
    state_.sink = std::move(sink);
    state_.direct_format.reset();
    // Forgetting the last published frame lets land_current send the current picture to the new
    // sink even if the old one had it.
    state_.last_published.reset();
    direct_active_.store(false);
    return {};
}

// Brings the sink up to date with the current picture and decides whether the direct path may be
// open. It sends at most one frame. The path opens only if it is wanted, a sink is attached, a
// presented frame is considered and exists, and a waiting frame, if there is one, fits it; any
// other call that gets past the early return closes it.
base::Result<void> LatestFrameHandoff::land_current(GstreamerDecodedFormat expected,
                                                    bool consider_presented, bool want_direct) {
    // Cheap exit for repeated calls: an open path needs no lock and no second landing.
    if (want_direct && direct_active_.load()) return {};
    std::lock_guard lock(mutex_);
    if (poisoned_.is_set()) return std::unexpected(poisoned_error());
    base::PoisonFlag::Scope guard{poisoned_};
    auto& st = state_;

    std::optional<GstreamerDecodedFrame> selected;
    if (consider_presented) selected = st.presentation.frame;

    bool admissible = false;
    std::optional<GstreamerDecodedFrame> candidate;
    if (want_direct && st.sink) {
        if (!st.frame) {
            admissible = true;
        } else {
            const auto& slot = st.frame->frame;
            // The waiting frame must have the presented frame's size and the expected format, or
            // the path would open only to be closed by the next similar frame.
            admissible = selected && slot.dimensions() == selected->dimensions() &&
                         slot.format() == expected;
        }
        if (admissible && st.frame && !st.frame->presented) {
            // The waiting frame is landed here, so it is marked presented and take_latest will not
            // return it again.
            st.frame->presented = true;
            candidate = st.frame->frame;
            st.presentation.accept(*candidate, now());
        }
    }

    // While the path is open, store_measured does the sending, so nothing is pushed here.
    if (!st.direct_format) {
        // The waiting frame is preferred, as it was stored after the presented one.
        const std::optional<GstreamerDecodedFrame>& push = candidate ? candidate : selected;
        if (push && push->format() == expected &&
            !(st.last_published && same_publication(*push, *st.last_published))) {
            if (st.sink) {
                st.last_published = *push;
                // Unlike in store_measured, the sink is called with mutex_ held.
                st.sink->publish(push->to_payload());
            }
        }
    }

    if (selected && admissible) {
        auto [w, h] = selected->dimensions();
        // Fixes the format and size later frames must match. With an NV12 frame of 1920 × 1080
        // presented and an empty slot, that is NV12, 1920, 1080.
        st.direct_format = std::tuple{expected, w, h};
        direct_active_.store(true);
    } else {
        st.direct_format.reset();
        direct_active_.store(false);
    }
    return {};
}

void LatestFrameHandoff::close_direct() {
    std::lock_guard lock(mutex_);
    state_.direct_format.reset();
    direct_active_.store(false);
}

// Without a pending wrap this changes nothing and returns empty. Otherwise it closes the direct
// path and returns the position of the presented frame, or the stored position if there is no
// frame yet. The wrap count itself is left as it is.
std::optional<base::Duration> LatestFrameHandoff::loop_off_position() {
    std::lock_guard lock(mutex_);
    if (state_.presentation.pending_loop_wraps == 0) return std::nullopt;
    state_.direct_format.reset();
    direct_active_.store(false);
    const auto& p = state_.presentation;
    return p.frame ? p.frame->pts() : p.position;
}

base::Result<std::optional<GstreamerDecodedFrame>> LatestFrameHandoff::take_latest() {
    // Avoids the lock when the slot is empty; a frame stored just after this check is found by the
    // next call.
    if (!frame_pending_.load()) return std::nullopt;
    std::optional<HandoffFrame> taken;
    {
        std::lock_guard lock(mutex_);
        if (poisoned_.is_set()) return std::unexpected(poisoned_error());
        taken = std::move(state_.frame);
        // Moving from an optional leaves it engaged, so without the reset the slot would still
        // claim to hold a frame.
        state_.frame.reset();
        frame_pending_.store(false);
    }
    if (!taken) return std::nullopt;
    return std::move(*taken).into_unpresented();
}

// Variant for callers that must not wait: if the mutex is busy it returns empty and the frame
// stays for a later call. Unlike take_latest it also returns presented frames, with their flag, so
// the caller decides what to do with them.
base::Result<std::optional<HandoffFrame>> LatestFrameHandoff::try_take_latest() {
    if (!frame_pending_.load()) {
        base::perf::record_event("video.gstreamer.handoff.try_take.empty");
        return std::nullopt;
    }
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        base::perf::record_event("video.gstreamer.handoff.try_take.busy");
        return std::nullopt;
    }
    if (poisoned_.is_set()) return std::unexpected(poisoned_error());
    std::optional<HandoffFrame> taken = std::move(state_.frame);
    state_.frame.reset();
    frame_pending_.store(false);
    lock.unlock();
    base::perf::record_event(taken ? "video.gstreamer.handoff.try_take.taken"
                                   : "video.gstreamer.handoff.try_take.empty");
    return taken;
}

base::Result<std::optional<GstreamerDecodedFrame>> LatestFrameHandoff::recv_latest_timeout(
    base::Duration timeout) {
    std::optional<HandoffFrame> taken;
    {
        std::unique_lock lock(mutex_);
        if (poisoned_.is_set()) return std::unexpected(poisoned_error());
        // Capped at half the int64 range, about 146 years in nanoseconds, so that adding the
        // timeout to the current time inside wait_for cannot overflow.
        auto limit = std::chrono::nanoseconds(
            static_cast<int64_t>(std::min<unsigned __int128>(timeout.as_nanos(), INT64_MAX / 2)));
        // The predicate covers spurious wake-ups and a frame stored before the wait began.
        ready_.wait_for(lock, limit, [&] { return state_.frame.has_value(); });
        taken = std::move(state_.frame);
        state_.frame.reset();
        frame_pending_.store(false);
    }
    if (!taken) return std::nullopt;
    return std::move(*taken).into_unpresented();
}

base::Result<void> LatestFrameHandoff::rearm_frame_wake(bool wake_if_pending) {
    bool pending = false;
    {
        std::lock_guard lock(mutex_);
        if (poisoned_.is_set()) return std::unexpected(poisoned_error());
        pending = state_.frame.has_value();
        // With a frame waiting, the current generation counts as already woken, so a caller that
        // passes false must fetch that frame itself. With an empty slot the mark is dropped and
        // the next stored frame wakes the consumer.
        state_.woken_generation =
            pending ? std::optional<uint64_t>(generation_.load(std::memory_order_acquire))
                    : std::nullopt;
    }
    // Runs after the lock is released, so the callback may call back into the handoff.
    if (wake_if_pending && pending && wake_) wake_();
    return {};
}

// Empties the slot and starts a new generation with its own producer number, so stamps from before
// and after differ. The direct path closes, but the sink, the last published frame and the
// presentation state stay.
base::Result<void> LatestFrameHandoff::clear() {
    std::optional<HandoffFrame> removed;
    {
        std::lock_guard lock(mutex_);
        if (poisoned_.is_set()) return std::unexpected(poisoned_error());
        removed = std::move(state_.frame);
        state_.frame.reset();
        frame_pending_.store(false);
        // Raised in the same locked section that empties the slot; otherwise an old frame could be
        // stored between the two steps.
        generation_.fetch_add(1, std::memory_order_acq_rel);
        state_.publication = FramePublicationSource::create();
        state_.direct_format.reset();
        direct_active_.store(false);
    }
    if (removed) {
        removed.reset();
        base::perf::record_event("video.gstreamer.handoff.cleared");
    }
    return {};
}

void LatestFrameHandoff::clear_before_seek() {
    // A failed clear is only logged, so the caller carries on with the seek.
    if (auto r = clear(); !r) {
        VLOG_WARN("vantrel_media::video::gstreamer",
                  "Failed to clear stale GStreamer frame handoff before seek: {}",
                  r.error().to_string());
    }
}

// Copies the state under one lock, so the values belong to the same moment. It does not check for
// poisoning and still answers when the other calls return errors.
LatestFrameHandoff::Inspect LatestFrameHandoff::inspect() const {
    std::lock_guard lock(mutex_);
    Inspect i;
    i.woken_generation = state_.woken_generation;
    i.has_frame = state_.frame.has_value();
    i.frame_presented = state_.frame && state_.frame->presented;
    i.direct_format = state_.direct_format;
    i.has_last_published = state_.last_published.has_value();
    i.has_sink = state_.sink != nullptr;
    return i;
}

}  // namespace vantrel::media::video
