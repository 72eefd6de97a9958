#pragma once
// How full the packet queue and the appsink are, read by the sample thread
// while performance recording is on. Element properties are looked up once:
// one that is missing, unreadable or not an unsigned integer counts as absent
// and is never read again.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/perf/native_hap_input_batch.h"
#include "base/time.h"
#include "media/gst/gst_ref.h"

typedef struct _GstElement GstElement;

namespace vantrel::media::video::hap {

// A property value as read; `value` carries no meaning unless `found`.
struct NativeHapNumericRead {
    bool found = false;
    uint64_t value = 0;
    bool operator==(const NativeHapNumericRead&) const = default;
};

// A readable guint or guint64 property of an element.
class NativeHapNumericProperty {
  public:
    // None unless the element has a readable property of that name whose
    // type is guint or guint64.
    static std::optional<NativeHapNumericProperty> create(GstElement* element,
                                                          std::string_view name);
    // Found only when the element's value holds this handle's type; widened
    // to 64 bits.
    NativeHapNumericRead read(GstElement* element) const;

    const std::string& name() const { return name_; }
    bool is_64_bit() const { return is_64_bit_; }

  private:
    NativeHapNumericProperty(std::string name, bool is_64_bit)
        : name_(std::move(name)), is_64_bit_(is_64_bit) {}
    std::string name_;
    bool is_64_bit_ = false;
};

// At a limit when both are known, the limit is not 0 (unbounded) and the level
// has reached it.
bool native_hap_level_at_limit(std::optional<uint64_t> level, NativeHapNumericRead limit);

// Levels of one element; none where the property is absent or unreadable.
struct NativeHapPressureLevels {
    std::optional<uint64_t> buffers;
    std::optional<uint64_t> bytes;
    std::optional<base::Duration> time;
    bool operator==(const NativeHapPressureLevels&) const = default;
};

struct NativeHapPressureObservation {
    NativeHapPressureLevels queue;
    NativeHapPressureLevels appsink;
    bool queue_bytes_at_limit = false;
    bool queue_time_at_limit = false;
    bool appsink_bytes_at_limit = false;
    bool appsink_time_at_limit = false;
    bool operator==(const NativeHapPressureObservation&) const = default;
};

// Which level properties an element lacks.
struct NativeHapMissingLevels {
    bool buffers = false;
    bool bytes = false;
    bool time = false;
    bool operator==(const NativeHapMissingLevels&) const = default;
};

// An observation without levels: it only says which level properties the
// probe could not find.
struct NativeHapPressureUnavailable {
    NativeHapMissingLevels queue;
    NativeHapMissingLevels appsink;
    bool operator==(const NativeHapPressureUnavailable&) const = default;
};

// The decode worker's view of its two boundaries: the packet queue upstream
// and the appsink it pulls from downstream, counted in buffers, their time
// level as the buffered span. A level the element did not give is unavailable.
base::perf::NativeHapInputBufferSnapshot native_hap_input_buffer_snapshot(
    const NativeHapPressureObservation& seen, NativeHapNumericRead queue_max_buffers,
    NativeHapNumericRead appsink_max_buffers);

class NativeHapGstreamerPressureProbe {
  public:
    // Holds references to both elements; the limits are read now, once.
    NativeHapGstreamerPressureProbe(GstElement* packet_queue, GstElement* appsink);
    NativeHapGstreamerPressureProbe(NativeHapGstreamerPressureProbe&& other) noexcept = default;
    NativeHapGstreamerPressureProbe& operator=(NativeHapGstreamerPressureProbe&&) = delete;
    NativeHapGstreamerPressureProbe(const NativeHapGstreamerPressureProbe&) = delete;

    // The current levels of both elements and whether they sit at a limit.
    NativeHapPressureObservation observation() const;
    NativeHapPressureUnavailable unavailable_observation() const;
    base::perf::NativeHapInputBufferSnapshot input_buffer_snapshot() const;

    NativeHapNumericRead queue_max_bytes() const { return queue_max_bytes_; }
    NativeHapNumericRead queue_max_time() const { return queue_max_time_; }
    NativeHapNumericRead appsink_max_bytes() const { return appsink_max_bytes_; }
    NativeHapNumericRead appsink_max_time() const { return appsink_max_time_; }
    NativeHapNumericRead queue_max_buffers() const { return queue_max_buffers_; }
    NativeHapNumericRead appsink_max_buffers() const { return appsink_max_buffers_; }

  private:
    struct LevelProperties {
        std::optional<NativeHapNumericProperty> buffers;
        std::optional<NativeHapNumericProperty> bytes;
        std::optional<NativeHapNumericProperty> time;
    };
    static LevelProperties level_properties(GstElement* element);
    static NativeHapPressureLevels read_levels(GstElement* element,
                                               const LevelProperties& properties);
    static NativeHapMissingLevels missing(const LevelProperties& properties);

    gst::GstRef<GstElement> queue_;
    gst::GstRef<GstElement> appsink_;
    NativeHapNumericRead queue_max_bytes_;
    NativeHapNumericRead queue_max_time_;
    NativeHapNumericRead appsink_max_bytes_;
    NativeHapNumericRead appsink_max_time_;
    NativeHapNumericRead queue_max_buffers_;
    NativeHapNumericRead appsink_max_buffers_;
    LevelProperties queue_levels_;
    LevelProperties appsink_levels_;
};

}  // namespace vantrel::media::video::hap
