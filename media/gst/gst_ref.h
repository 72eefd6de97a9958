#pragma once
// One owner for every GStreamer and GLib reference we hold: the reference is
// dropped when the owner goes, on every return path, so a failure half-way
// through building something frees what was made before it.

#include <gst/gst.h>
#include <gst/video/video.h>

#include <memory>
#include <utility>

namespace vantrel::media::gst {

// How each kind of reference is taken and dropped. A kind without an entry
// does not compile, so a caps is never dropped as an object.
template <typename T>
struct GstRefTraits;

#define VANTREL_GST_OBJECT_REF(T)                                          \
    template <>                                                            \
    struct GstRefTraits<T> {                                               \
        static T* ref(T* p) { return static_cast<T*>(gst_object_ref(p)); } \
        static void unref(T* p) { gst_object_unref(p); }                   \
    };
VANTREL_GST_OBJECT_REF(GstObject)
VANTREL_GST_OBJECT_REF(GstElement)
VANTREL_GST_OBJECT_REF(GstBin)
VANTREL_GST_OBJECT_REF(GstPad)
VANTREL_GST_OBJECT_REF(GstBus)
VANTREL_GST_OBJECT_REF(GstClock)
VANTREL_GST_OBJECT_REF(GstElementFactory)
VANTREL_GST_OBJECT_REF(GstPluginFeature)
VANTREL_GST_OBJECT_REF(GstPlugin)
VANTREL_GST_OBJECT_REF(GstAllocator)
VANTREL_GST_OBJECT_REF(GstBufferPool)
VANTREL_GST_OBJECT_REF(GstDeviceMonitor)
VANTREL_GST_OBJECT_REF(GstDevice)
VANTREL_GST_OBJECT_REF(GstDeviceProvider)
#undef VANTREL_GST_OBJECT_REF

#define VANTREL_GST_BOXED_REF(T, REF, UNREF)   \
    template <>                                \
    struct GstRefTraits<T> {                   \
        static T* ref(T* p) { return REF(p); } \
        static void unref(T* p) { UNREF(p); }  \
    };
VANTREL_GST_BOXED_REF(GstCaps, gst_caps_ref, gst_caps_unref)
VANTREL_GST_BOXED_REF(GstSample, gst_sample_ref, gst_sample_unref)
VANTREL_GST_BOXED_REF(GstBuffer, gst_buffer_ref, gst_buffer_unref)
VANTREL_GST_BOXED_REF(GstMessage, gst_message_ref, gst_message_unref)
VANTREL_GST_BOXED_REF(GstEvent, gst_event_ref, gst_event_unref)
VANTREL_GST_BOXED_REF(GstQuery, gst_query_ref, gst_query_unref)
VANTREL_GST_BOXED_REF(GstVideoCodecState, gst_video_codec_state_ref, gst_video_codec_state_unref)
VANTREL_GST_BOXED_REF(GstVideoCodecFrame, gst_video_codec_frame_ref, gst_video_codec_frame_unref)
#undef VANTREL_GST_BOXED_REF

// Single-owner values that cannot be shared, only freed.
template <>
struct GstRefTraits<gchar> {
    static void unref(gchar* p) { g_free(p); }
};
template <>
struct GstRefTraits<GError> {
    static void unref(GError* p) { g_error_free(p); }
};
template <>
struct GstRefTraits<GstStructure> {
    static void unref(GstStructure* p) { gst_structure_free(p); }
};
template <>
struct GstRefTraits<GstIterator> {
    static void unref(GstIterator* p) { gst_iterator_free(p); }
};

template <typename T>
class GstRef {
  public:
    GstRef() = default;
    // Takes over a reference the caller already holds (a "transfer full" return).
    static GstRef adopt(T* p) { return GstRef(p); }
    // Takes a reference of its own to something borrowed.
    static GstRef share(T* p) { return GstRef(p ? GstRefTraits<T>::ref(p) : nullptr); }
    // A new element or pad comes floating: sinking it makes this the owner, so
    // dropping it before a bin took it frees it, and a bin's add takes its own.
    static GstRef sink(T* p) {
        if (p) gst_object_ref_sink(p);
        return GstRef(p);
    }

    GstRef(GstRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    GstRef& operator=(GstRef&& other) noexcept {
        if (this != &other) reset(std::exchange(other.p_, nullptr));
        return *this;
    }
    GstRef(const GstRef&) = delete;
    GstRef& operator=(const GstRef&) = delete;
    ~GstRef() { reset(); }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Hands the reference on to a call that takes it ("transfer full").
    [[nodiscard]] T* release() { return std::exchange(p_, nullptr); }
    void reset(T* p = nullptr) {
        if (T* old = std::exchange(p_, p)) GstRefTraits<T>::unref(old);
    }
    // For out-parameters: drops what is held and lets the call write a new one.
    T** out() {
        reset();
        return &p_;
    }

  private:
    explicit GstRef(T* p) : p_(p) {}
    T* p_ = nullptr;
};

using GstString = GstRef<gchar>;

// The reference passed to owners that share it: the last one drops it.
template <typename T>
std::shared_ptr<T> shared_owner(GstRef<T> ref) {
    return std::shared_ptr<T>(ref.release(), [](T* p) {
        if (p) GstRefTraits<T>::unref(p);
    });
}

// A list of plugin features (element factories) with a reference on each.
struct FeatureListFree {
    void operator()(GList* list) const { gst_plugin_feature_list_free(list); }
};
using FeatureList = std::unique_ptr<GList, FeatureListFree>;

// A list of objects (devices, pads) with a reference on each.
struct ObjectListFree {
    void operator()(GList* list) const { g_list_free_full(list, gst_object_unref); }
};
using ObjectList = std::unique_ptr<GList, ObjectListFree>;

}  // namespace vantrel::media::gst
