/*
 * Defines a GObject element whose levels and limits are plain settable fields, then checks
 * property handles, the limit rule, the probe and the snapshot against it and against real
 * GStreamer elements. Tests write values with g_object_set and read them back through the code
 * under test. The fixture starts GStreamer before elements are made and turns GLib warnings and
 * criticals fatal, so a bad property access aborts the run. The limit table and the snapshot cases
 * work on plain values and need no fixture.
 */
#include "media/video/hap/native_hap_pressure.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <climits>
#include <optional>

#include "media/video/hap/hap_gst.h"

// An element with settable levels and limits, so that the probe can be seen at
// and below its limits without filling a real pipeline. Its "max-size-bytes" is
// 64-bit where a queue's is 32-bit.
struct StandInLevels {
    // Must be the first member: GObject treats a pointer to the instance as a pointer to its
    // parent.
    GstElement parent;
    guint buffers;
    guint bytes;
    guint64 time;
    guint64 max_size_bytes;
    guint64 max_size_time;
    guint64 max_bytes;
    guint64 max_time;
    guint write_only;
    gint signed_level;
    // Owned by the instance: replaced in stand_in_set and freed in stand_in_finalize.
    gchar* label;
};
struct StandInLevelsClass {
    // First for the same reason as in the instance struct.
    GstElementClass parent_class;
};

// Generates stand_in_levels_get_type and stand_in_levels_parent_class, and declares static init
// and class init functions at this scope. Their definitions below therefore sit outside the
// unnamed namespace.
G_DEFINE_TYPE(StandInLevels, stand_in_levels, GST_TYPE_ELEMENT)

namespace {

enum StandInProp : guint {
    // GObject reserves property id 0, so real ids start at 1.
    PROP_0,
    PROP_BUFFERS,
    PROP_BYTES,
    PROP_TIME,
    PROP_MAX_SIZE_BYTES,
    PROP_MAX_SIZE_TIME,
    PROP_MAX_BYTES,
    PROP_MAX_TIME,
    PROP_WRITE_ONLY,
    PROP_SIGNED,
    PROP_LABEL,
};

// GObject has already brought the value to the type of the installed spec, so each getter here
// must match the type registered in class init.
void stand_in_set(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
    auto* s = reinterpret_cast<StandInLevels*>(object);
    switch (id) {
        case PROP_BUFFERS:
            s->buffers = g_value_get_uint(value);
            break;
        case PROP_BYTES:
            s->bytes = g_value_get_uint(value);
            break;
        case PROP_TIME:
            s->time = g_value_get_uint64(value);
            break;
        case PROP_MAX_SIZE_BYTES:
            s->max_size_bytes = g_value_get_uint64(value);
            break;
        case PROP_MAX_SIZE_TIME:
            s->max_size_time = g_value_get_uint64(value);
            break;
        case PROP_MAX_BYTES:
            s->max_bytes = g_value_get_uint64(value);
            break;
        case PROP_MAX_TIME:
            s->max_time = g_value_get_uint64(value);
            break;
        case PROP_WRITE_ONLY:
            s->write_only = g_value_get_uint(value);
            break;
        case PROP_SIGNED:
            s->signed_level = g_value_get_int(value);
            break;
        case PROP_LABEL:
            // The old string goes first or it would leak; g_free accepts null, which covers the
            // first assignment.
            g_free(s->label);
            s->label = g_value_dup_string(value);
            break;
        default:
            // Reached when a property is installed without a case here.
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

// PROP_WRITE_ONLY has no case because it is installed without the readable flag, and GObject
// refuses such a read before calling this.
void stand_in_get(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    auto* s = reinterpret_cast<StandInLevels*>(object);
    switch (id) {
        case PROP_BUFFERS:
            g_value_set_uint(value, s->buffers);
            break;
        case PROP_BYTES:
            g_value_set_uint(value, s->bytes);
            break;
        case PROP_TIME:
            g_value_set_uint64(value, s->time);
            break;
        case PROP_MAX_SIZE_BYTES:
            g_value_set_uint64(value, s->max_size_bytes);
            break;
        case PROP_MAX_SIZE_TIME:
            g_value_set_uint64(value, s->max_size_time);
            break;
        case PROP_MAX_BYTES:
            g_value_set_uint64(value, s->max_bytes);
            break;
        case PROP_MAX_TIME:
            g_value_set_uint64(value, s->max_time);
            break;
        case PROP_SIGNED:
            g_value_set_int(value, s->signed_level);
            break;
        case PROP_LABEL:
            // Copies the string, so the instance keeps its own.
            g_value_set_string(value, s->label);
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

void stand_in_finalize(GObject* object) {
    g_free(reinterpret_cast<StandInLevels*>(object)->label);
    // Chaining up comes last, because the parent's finalize tears down the rest of the object.
    G_OBJECT_CLASS(stand_in_levels_parent_class)->finalize(object);
}

}  // namespace

// GObject zero-fills new instances, so the numbers start at 0 and label at null, matching the
// defaults in the specs.
static void stand_in_levels_init(StandInLevels*) {}

// Runs once, before the first instance exists. The handlers are assigned first because GObject
// rejects a writable property without a setter or a readable one without a getter.
static void stand_in_levels_class_init(StandInLevelsClass* klass) {
    GObjectClass* object = G_OBJECT_CLASS(klass);
    object->set_property = stand_in_set;
    object->get_property = stand_in_get;
    object->finalize = stand_in_finalize;
    // G_PARAM_STATIC_STRINGS makes GLib keep the name pointers instead of copying them, so the
    // names passed below must be string literals or live as long.
    const auto rw = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    // Takes flags, unlike u64, because one 32-bit property is write-only.
    const auto u32 = [&](guint id, const char* name, GParamFlags flags) {
        g_object_class_install_property(
            object, id, g_param_spec_uint(name, name, name, 0, G_MAXUINT, 0, flags));
    };
    const auto u64 = [&](guint id, const char* name) {
        g_object_class_install_property(
            object, id, g_param_spec_uint64(name, name, name, 0, G_MAXUINT64, 0, rw));
    };
    u32(PROP_BUFFERS, "current-level-buffers", rw);
    u32(PROP_BYTES, "current-level-bytes", rw);
    u64(PROP_TIME, "current-level-time");
    u64(PROP_MAX_SIZE_BYTES, "max-size-bytes");
    u64(PROP_MAX_SIZE_TIME, "max-size-time");
    u64(PROP_MAX_BYTES, "max-bytes");
    u64(PROP_MAX_TIME, "max-time");
    u32(PROP_WRITE_ONLY, "write-only", GParamFlags(G_PARAM_WRITABLE | G_PARAM_STATIC_STRINGS));
    g_object_class_install_property(object, PROP_SIGNED,
                                    g_param_spec_int("signed-level", "signed-level", "signed-level",
                                                     G_MININT, G_MAXINT, 0, rw));
    g_object_class_install_property(object, PROP_LABEL,
                                    g_param_spec_string("label", "label", "label", nullptr, rw));
}

namespace vantrel::media::video::hap {
namespace {

using base::Duration;

// Owns one floating-sunk element for a test.
struct Element {
    GstElement* ptr;
    // A newly made element carries a floating reference. Sinking it makes that reference ours, to
    // be balanced by the unref in the destructor.
    explicit Element(GstElement* e) : ptr(GST_ELEMENT(gst_object_ref_sink(e))) {}
    // A copy would release the same reference twice.
    Element(const Element&) = delete;
    ~Element() { gst_object_unref(ptr); }
    // Lends the pointer for a call; ownership stays with this object.
    operator GstElement*() const { return ptr; }
};

class NativeHapPressure : public testing::Test {
  protected:
    // Runs once for the suite, before any test makes an element.
    static void SetUpTestSuite() { ASSERT_TRUE(ensure_gstreamer()); }
    // Reading a property an element lacks must not reach GLib as a critical.
    void SetUp() override {
        // Keeps the previous mask so that TearDown can restore it and later suites are not
        // affected.
        previous_fatal_ = g_log_set_always_fatal(
            GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_ERROR));
    }
    void TearDown() override { g_log_set_always_fatal(previous_fatal_); }

    // Returns a floating reference; wrap it in an Element.
    static GstElement* stand_in() {
        return GST_ELEMENT(g_object_new(stand_in_levels_get_type(), nullptr));
    }

  private:
    GLogLevelFlags previous_fatal_{};
};

TEST_F(NativeHapPressure, HandleOnlyForReadableUnsignedProperties) {
    Element e(stand_in());
    struct Case {
        const char* name;
        bool present;
        bool is_64_bit;
    };
    const Case cases[] = {
        {"current-level-buffers", true, false},
        {"current-level-time", true, true},
        {"max-size-bytes", true, true},
        {"write-only", false, false},    // not readable
        {"signed-level", false, false},  // signed
        {"label", false, false},         // not a number
        {"no-such-property", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto handle = NativeHapNumericProperty::create(e, c.name);
        // Stops at the first wrong presence, with the property name in the trace.
        ASSERT_EQ(handle.has_value(), c.present);
        if (handle) {
            EXPECT_EQ(handle->name(), c.name);
            EXPECT_EQ(handle->is_64_bit(), c.is_64_bit);
        }
    }
    // A null element gives no handle rather than a GLib critical, which would abort here.
    EXPECT_FALSE(NativeHapNumericProperty::create(nullptr, "current-level-bytes"));
}

TEST_F(NativeHapPressure, ReadWidensAndRefusesAnotherType) {
    Element e(stand_in());
    // The arguments are variadic, so the casts matter: GLib reads each one at the width of its
    // property, and the closing nullptr ends the list.
    g_object_set(e, "current-level-bytes", guint(G_MAXUINT), "current-level-time",
                 guint64(G_MAXUINT64 - 1), nullptr);
    auto bytes = NativeHapNumericProperty::create(e, "current-level-bytes");
    auto time = NativeHapNumericProperty::create(e, "current-level-time");
    ASSERT_TRUE(bytes && time);
    // All 32 bits set must come back as 4294967295, with no sign extension on the way to 64 bits.
    EXPECT_EQ(bytes->read(e), (NativeHapNumericRead{true, uint64_t(G_MAXUINT)}));
    EXPECT_EQ(time->read(e), (NativeHapNumericRead{true, G_MAXUINT64 - 1}));

    // A queue's 32-bit "max-size-bytes" handle does not read the stand-in's
    // 64-bit property of the same name, nor an element without it.
    Element queue(gst_element_factory_make("queue", nullptr));
    Element identity(gst_element_factory_make("identity", nullptr));
    // The handle is made from a real queue and then tried on other elements, so the name matches
    // in one case, is absent in the next, and there is no element in the last.
    auto queue_bytes = NativeHapNumericProperty::create(queue, "max-size-bytes");
    ASSERT_TRUE(queue_bytes);
    EXPECT_FALSE(queue_bytes->is_64_bit());
    EXPECT_FALSE(queue_bytes->read(e).found);
    EXPECT_FALSE(queue_bytes->read(identity).found);
    EXPECT_FALSE(queue_bytes->read(nullptr).found);
}

TEST(NativeHapPressureLimit, Table) {
    struct Case {
        std::optional<uint64_t> level;
        NativeHapNumericRead limit;
        bool at_limit;
    };
    // The row with an unknown limit still holds the value 10, which would count as reached if
    // found were ignored.
    const Case cases[] = {
        {std::nullopt, {true, 10}, false},  // level unreadable
        {10, {false, 10}, false},           // limit unknown
        {10, {true, 0}, false},             // 0 means unbounded
        {0, {true, 0}, false},
        {9, {true, 10}, false},
        {10, {true, 10}, true},
        {11, {true, 10}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(native_hap_level_at_limit(c.level, c.limit), c.at_limit)
            << "level " << c.level.value_or(999) << " limit " << c.limit.found << "/"
            << c.limit.value;
    }
}

TEST_F(NativeHapPressure, ObservationReadsLevelsNowAgainstLimitsReadAtStart) {
    Element queue(stand_in());
    Element sink(stand_in());
    // A time limit of 0 means unbounded, so the 5 ms set below must not raise the flag.
    g_object_set(queue, "max-size-bytes", guint64(100), "max-size-time", guint64(0), nullptr);
    g_object_set(sink, "max-bytes", guint64(50), "max-time", guint64(1'000'000'000), nullptr);
    // Built after the limits and before the levels are set: the limits are captured here, the
    // levels only by observation().
    NativeHapGstreamerPressureProbe probe(queue, sink);
    EXPECT_EQ(probe.queue_max_bytes(), (NativeHapNumericRead{true, 100}));
    EXPECT_EQ(probe.appsink_max_time(), (NativeHapNumericRead{true, 1'000'000'000}));

    g_object_set(queue, "current-level-buffers", guint(2), "current-level-bytes", guint(100),
                 "current-level-time", guint64(5'000'000), nullptr);
    g_object_set(sink, "current-level-buffers", guint(1), "current-level-bytes", guint(49),
                 "current-level-time", guint64(1'000'000'000), nullptr);
    // Limits changed after start are not seen.
    g_object_set(queue, "max-size-bytes", guint64(1000), nullptr);
    g_object_set(sink, "max-bytes", guint64(10), nullptr);

    NativeHapPressureObservation expected;
    expected.queue = {2, 100, Duration::from_millis(5)};
    expected.appsink = {1, 49, Duration::from_secs(1)};
    // 100 bytes against the captured limit of 100.
    expected.queue_bytes_at_limit = true;
    expected.queue_time_at_limit = false;  // unbounded
    // 49 bytes is one short of 50, while the time level of 1 s meets its limit exactly.
    expected.appsink_bytes_at_limit = false;
    expected.appsink_time_at_limit = true;
    EXPECT_EQ(probe.observation(), expected);
    // Equal to the default, meaning no level property is missing on either element.
    EXPECT_EQ(probe.unavailable_observation(), NativeHapPressureUnavailable{});
}

TEST(NativeHapInputBufferSnapshot, BoundariesFromTheObservation) {
    struct Case {
        const char* name;
        NativeHapPressureObservation seen;
        NativeHapNumericRead queue_limit;
        std::optional<base::perf::NativeHapBoundaryLevel> upstream;
        bool upstream_level_unavailable;
        bool upstream_span_unavailable;
    };
    NativeHapPressureObservation full;
    full.queue = {4, 10, Duration::from_millis(8)};
    // Set by hand with no byte limit anywhere in the case, which shows that the snapshot copies
    // the flag and does not work it out again.
    full.queue_bytes_at_limit = true;
    NativeHapPressureObservation no_buffers;
    // The byte level stays known, yet the snapshot still calls level and span unavailable, since
    // those follow buffers and time.
    no_buffers.queue = {std::nullopt, 10, std::nullopt};
    const Case cases[] = {
        {"bounded queue",
         full,
         {true, 4},
         base::perf::NativeHapBoundaryLevel{4, true, 4},
         false,
         false},
        {"limit unreadable",
         full,
         {false, 0},
         base::perf::NativeHapBoundaryLevel{4, false, 0},
         false,
         false},
        {"no buffer or time level", no_buffers, {true, 4}, std::nullopt, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty last argument is an unknown limit for the appsink side, which these cases
        // leave unchecked.
        const auto s = native_hap_input_buffer_snapshot(c.seen, c.queue_limit, {});
        // Has to be an ASSERT: the checks below dereference s.upstream whenever a boundary is
        // expected.
        ASSERT_EQ(s.upstream.has_value(), c.upstream.has_value());
        if (c.upstream) {
            EXPECT_EQ(s.upstream->level, c.upstream->level);
            EXPECT_EQ(s.upstream->bounded, c.upstream->bounded);
            EXPECT_EQ(s.upstream->limit, c.upstream->limit);
        }
        EXPECT_EQ(s.upstream_high_water, c.seen.queue.buffers);
        EXPECT_EQ(s.upstream_level_unavailable, c.upstream_level_unavailable);
        EXPECT_EQ(s.upstream_span_unavailable, c.upstream_span_unavailable);
        EXPECT_EQ(s.upstream_full_bytes, c.seen.queue_bytes_at_limit);
        EXPECT_EQ(s.upstream_span, c.seen.queue.time);
    }
}

TEST_F(NativeHapPressure, RealQueueAndAppsink) {
    Element queue(gst_element_factory_make("queue", nullptr));
    Element sink(gst_element_factory_make("appsink", nullptr));
    g_object_set(queue, "max-size-bytes", guint(4096), "max-size-time", guint64(0), nullptr);
    NativeHapGstreamerPressureProbe probe(queue, sink);
    EXPECT_EQ(probe.queue_max_bytes(), (NativeHapNumericRead{true, 4096}));
    // A limit of 0 is found with the value 0, which differs from a limit that could not be read.
    EXPECT_EQ(probe.queue_max_time(), (NativeHapNumericRead{true, 0}));

    const auto seen = probe.observation();
    // An empty queue reports zeros, not missing levels.
    EXPECT_EQ(seen.queue, (NativeHapPressureLevels{0, 0, Duration::zero()}));
    EXPECT_FALSE(seen.queue_bytes_at_limit || seen.queue_time_at_limit);
    const auto missing = probe.unavailable_observation();
    EXPECT_EQ(missing.queue, NativeHapMissingLevels{});
    // Whatever this appsink lacks is flagged missing and read as none.
    EXPECT_EQ(missing.appsink.buffers, !seen.appsink.buffers.has_value());
    EXPECT_EQ(missing.appsink.bytes, !seen.appsink.bytes.has_value());
    EXPECT_EQ(missing.appsink.time, !seen.appsink.time.has_value());

    // The decode worker's snapshot: the queue's buffer limit bounds it.
    g_object_set(queue, "max-size-buffers", guint(3), nullptr);
    // Needs a second probe, because the first had already read its limits when the buffer limit
    // was set to 3.
    NativeHapGstreamerPressureProbe limited(queue, sink);
    const auto snap = limited.input_buffer_snapshot();
    ASSERT_TRUE(snap.upstream);
    EXPECT_EQ(snap.upstream->level, 0u);
    EXPECT_TRUE(snap.upstream->bounded);
    EXPECT_EQ(snap.upstream->limit, 3u);
    EXPECT_EQ(snap.upstream_span, Duration::zero());
    EXPECT_EQ(snap.downstream_level_unavailable, !seen.appsink.buffers.has_value());

    // The probe keeps its own references: it outlives the caller's.
    auto moved = std::make_optional<NativeHapGstreamerPressureProbe>(std::move(probe));
    // The references and handles travel with the move. No data has entered the queue, so its
    // levels match the earlier observation.
    EXPECT_EQ(moved->observation().queue, seen.queue);
}

}  // namespace
}  // namespace vantrel::media::video::hap
