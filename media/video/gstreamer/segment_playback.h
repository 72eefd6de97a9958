#pragma once
// Sends every seek of a GStreamer-based decoder, remembers whether the pipeline
// takes segment seeks, and ties later SEGMENT_DONE and EOS messages to the seek
// they belong to through GStreamer sequence numbers.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <variant>

#include "base/error.h"
#include "base/time.h"

typedef struct _GstElement GstElement;
typedef struct _GstMessage GstMessage;

namespace vantrel::media::video::gstreamer {

// The text of a refused seek; callers find a refusal anywhere in a chain.
inline constexpr const char* SEEK_REFUSED_TEXT = "the pipeline refused the seek";

base::Error seek_refused();
bool is_seek_refused(const base::Error& error);

// GStreamer seek flag bits used here (the GstSeekFlags values).
namespace seek_flags {
inline constexpr uint32_t NONE = 0;
inline constexpr uint32_t FLUSH = 1 << 0;
inline constexpr uint32_t ACCURATE = 1 << 1;
inline constexpr uint32_t KEY_UNIT = 1 << 2;
inline constexpr uint32_t SEGMENT = 1 << 3;
inline constexpr uint32_t SNAP_BEFORE = 1 << 5;
}  // namespace seek_flags

struct DoneNotObserved {};
struct DoneWithoutPosition {};
struct DoneAt {
    base::Duration end;
};
using SegmentDone = std::variant<DoneNotObserved, DoneWithoutPosition, DoneAt>;

struct SeekIdentity {
    uint32_t sequence = 0;
    SegmentDone done = DoneNotObserved{};
    bool eos = false;
};

struct Transport {
    std::optional<SeekIdentity> accepted;
    std::optional<SeekIdentity> pending;
    bool supported = true;
};

class SegmentPlayback {
  public:
    bool looping() const { return looping_.load(); }
    bool set_looping(bool looping) { return looping_.exchange(looping); }
    uint32_t seek_flags(uint32_t flags) const;

    // Sends the seek; a refused segment seek is retried without SEGMENT when it flushes.
    base::Result<void> send(GstElement* pipeline, uint32_t flags, base::Duration position);

    void observe_eos(uint32_t sequence);
    void observe_segment_done(GstMessage* message);
    void observe_segment_done_values(uint32_t sequence, std::optional<base::Duration> end);
    // The accepted seek's SEGMENT_DONE outcome, when no newer seek is pending.
    std::optional<SegmentDone> pending_done() const;
    bool take_eos();
    uint32_t accepted_sequence() const;
    bool segment_supported() const;
    bool tracks_seeks() const;

    // The sending steps apart from GStreamer, so tests can stand in for the pipeline.
    template <class SendEvent>
    bool send_once_with(uint32_t sequence, SendEvent&& send_event) {
        {
            std::lock_guard lock(mutex_);
            transport_.pending = SeekIdentity{sequence, DoneNotObserved{}, false};
        }
        bool accepted = send_event();
        std::lock_guard lock(mutex_);
        if (accepted) transport_.accepted = transport_.pending;
        transport_.pending.reset();
        return accepted;
    }
    template <class SendOnce>
    base::Result<void> send_with(uint32_t flags, SendOnce&& send_once);

  private:
    bool send_once(GstElement* pipeline, uint32_t flags, base::Duration position);

    mutable std::mutex mutex_;
    Transport transport_;
    std::atomic<bool> looping_{true};
};

void log_segment_refusal_fallback();

template <class SendOnce>
base::Result<void> SegmentPlayback::send_with(uint32_t flags, SendOnce&& send_once) {
    if (send_once(flags)) return {};
    if (!(flags & seek_flags::SEGMENT)) return std::unexpected(seek_refused());
    if (flags & seek_flags::FLUSH) {
        if (send_once(flags & ~seek_flags::SEGMENT)) {
            log_segment_refusal_fallback();
            std::lock_guard lock(mutex_);
            transport_.supported = false;
            return {};
        }
        return std::unexpected(
            seek_refused().context("the pipeline refused the seek with and without segments"));
    }
    {
        std::lock_guard lock(mutex_);
        transport_.supported = false;
    }
    return std::unexpected(seek_refused());
}

}  // namespace vantrel::media::video::gstreamer
