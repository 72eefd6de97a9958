#pragma once
// What the open ladder knows about decoders and the renderer beyond what
// GStreamer says: which elements are (hardware) video decoders, the health of
// hardware decoders with their demotion, whether a clip may try GPU-resident
// decoding, the memory of clips whose GPU-resident decode failed, and the
// renderer's capability answers that openers wait for.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/time.h"

typedef struct _GstElement GstElement;
typedef struct _GstObject GstObject;

namespace vantrel::media::video::gstreamer {

struct InstalledVideoDecoder {
    std::string factory;
    bool hardware = false;
    bool operator==(const InstalledVideoDecoder&) const = default;
};
// The record form: InstalledVideoDecoder { factory: "vah264dec", hardware: true }.
std::string debug_form(const InstalledVideoDecoder& decoder);

std::optional<InstalledVideoDecoder> classify_video_decoder_factory(std::string_view factory,
                                                                    std::string_view klass);
std::vector<InstalledVideoDecoder> installed_video_decoders(GstElement* pipeline);
std::optional<InstalledVideoDecoder> error_source_video_decoder(GstObject* source);

struct HardwareEvidence {
    enum class Kind { Failure, SoftwareDecode };
    Kind kind = Kind::Failure;
    std::vector<InstalledVideoDecoder> decoders;
    std::string path;  // the clip; empty for software-decode evidence
    std::string reason;
};

// The health record; one process-wide instance, a separate one in tests.
class HardwareDecoderHealth {
  public:
    using DemoteFn = std::function<void(const std::string& factory)>;
    explicit HardwareDecoderHealth(DemoteFn demote) : demote_(std::move(demote)) {}
    void report(const HardwareEvidence& evidence);
    bool is_demoted(const std::string& factory) const;

  private:
    void demote_locked(const std::string& factory, const std::string& reason);

    mutable std::mutex mutex_;
    std::map<std::string, std::set<std::string>> failure_paths_;
    std::set<std::string> demoted_;
    DemoteFn demote_;
};

inline constexpr const char* HARDWARE_DECODER_RANK_PREFERENCE =
    "v4l2h264dec:300,v4l2slh264dec:300,v4l2h265dec:300,v4l2slh265dec:300,v4l2vp8dec:300,"
    "v4l2slvp8dec:300,v4l2vp9dec:300,v4l2slvp9dec:300,vah264dec:300,vah265dec:300,vavp8dec:300,"
    "vavp9dec:300,vaav1dec:300,nvh264dec:300,nvh265dec:300,nvvp8dec:300,nvvp9dec:300,"
    "nvav1dec:300,vtdec_hw:300";

// Start-up, before GStreamer is initialised.
bool hardware_decoder_ranks_seeded();
void report_hardware_evidence(const HardwareEvidence& evidence);

// GPU-resident admission.
enum class GpuResidentAdmission { Auto, Forced };

struct QualifiedGpuResidentDecode {
    std::string_view sample_entry;
    std::string_view codec_id;
    std::string_view caps;
    std::string_view element;
    std::vector<uint32_t> exported_formats;
    std::vector<uint64_t> modifiers;
};
const std::vector<QualifiedGpuResidentDecode>& qualified_gpu_resident_decodes();

inline constexpr uint32_t DRM_FORMAT_NV12 = 0x3231564e;  // 'N','V','1','2'
inline constexpr uint32_t DRM_FORMAT_P010 = 0x30313050;  // 'P','0','1','0'
std::string_view drm_fourcc_label(uint32_t fourcc);

struct IsoSampleEntries {
    std::vector<std::string> entries;
};
struct MatroskaCodecIds {
    std::vector<std::string> ids;
};
using ContainerCodecs = std::variant<IsoSampleEntries, MatroskaCodecIds>;

struct DecoderCandidate {
    std::string name;
    unsigned rank = 0;
    bool dmabuf_output = false;
};
// The registered decoders that can take `caps`, rank at least marginal.
std::vector<DecoderCandidate> registered_decoders(std::string_view caps);
// Highest rank first, then by name.
std::vector<DecoderCandidate> autoplugged(std::vector<DecoderCandidate> candidates);

// Whether a row the container carries is decoded, as autoplugging would pick,
// by the row's element with DMA-BUF output.
bool codecs_have_admissible_decoder(
    const ContainerCodecs& codecs,
    const std::function<std::vector<DecoderCandidate>(std::string_view caps)>& registered);
// The container codecs by extension, read from the file; none when unreadable.
std::optional<ContainerCodecs> container_codecs(const std::string& path);
bool clip_has_admissible_decoder(const std::string& path);
// The container readers behind `container_codecs`.
std::optional<ContainerCodecs> read_iso_sample_entries(const std::string& path);
std::optional<ContainerCodecs> read_matroska_codec_ids(const std::string& path);
bool gpu_resident_clip_admitted(const std::string& path, GpuResidentAdmission admission);

// The first GPU-resident frame must be of a qualified kind unless the mode is forced.
base::Result<void> qualify_gpu_resident_export(uint32_t fourcc, uint64_t modifier,
                                               const std::vector<InstalledVideoDecoder>& installed,
                                               bool forced);

struct GpuResidentClipKey {
    std::string path;
    std::optional<std::filesystem::file_time_type> modified;
    uint64_t length = 0;
    static std::optional<GpuResidentClipKey> of(const std::string& path);
    auto operator<=>(const GpuResidentClipKey&) const = default;
};

class GpuResidentFailedClips {
  public:
    static void remember(const std::string& path);
    static bool contains(const std::string& path);
};

// Renderer answers.
namespace p010 {
void expect_retained_support();
void record_retained_support(bool supported);
bool retained_support_within(base::Duration timeout);
}  // namespace p010
void record_retained_yuv_import_support(bool nv12, bool p010);
bool retained_nv12_import_supported_within(base::Duration timeout);
bool retained_p010_import_supported();

// Why the GPU-resident rung is refused on every GStreamer.
inline constexpr std::string_view GPU_RESIDENT_REFUSED =
    "GPU-resident decoding is unavailable: DMA-BUF samples have no GPU publisher and no "
    "first-frame qualification";

}  // namespace vantrel::media::video::gstreamer
