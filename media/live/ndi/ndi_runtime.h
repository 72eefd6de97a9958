#pragma once
// The NDI runtime, a closed library found and opened at run time the first
// time NDI is used: the search order, the ten entry points it must export and
// the records exchanged with them. Loaded once and kept for the process; a
// failed load leaves nothing behind, so a runtime installed later is found.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace vantrel::media::live::ndi {

// The records passed to and filled by the runtime, members in the order the
// system uses them.
struct NdiSource {
    const char* name = nullptr;
    const char* url_address = nullptr;
};
struct NdiFindCreate {
    bool show_local_sources = true;
    const char* groups = nullptr;
    const char* extra_ips = nullptr;
};
struct NdiRecvCreateV3 {
    NdiSource source;
    int32_t color_format = 2;  // RGBX/RGBA
    int32_t bandwidth = 100;   // highest
    bool allow_video_fields = false;
    const char* name = nullptr;
};
struct NdiVideoFrameV2 {
    int32_t xres = 0;
    int32_t yres = 0;
    uint32_t fourcc = 0;
    int32_t frame_rate_n = 0;
    int32_t frame_rate_d = 0;
    float picture_aspect_ratio = 0;
    int32_t frame_format_type = 0;
    int64_t timecode = 0;
    uint8_t* data = nullptr;
    int32_t line_stride_in_bytes = 0;
    const char* metadata = nullptr;
    int64_t timestamp = 0;
};

inline constexpr int32_t NDI_FRAME_TYPE_VIDEO = 1;
inline constexpr int32_t NDI_FRAME_TYPE_ERROR = 4;

struct NdiLib {
    bool (*initialize)();
    void* (*find_create_v2)(const NdiFindCreate*);
    bool (*find_wait_for_sources)(void*, uint32_t);
    const NdiSource* (*find_get_current_sources)(void*, uint32_t*);
    void (*find_destroy)(void*);
    void* (*recv_create_v3)(const NdiRecvCreateV3*);
    int32_t (*recv_capture_v2)(void*, NdiVideoFrameV2*, void*, void*, uint32_t);
    void (*recv_free_video_v2)(void*, const NdiVideoFrameV2*);
    int32_t (*recv_get_no_connections)(void*);
    void (*recv_destroy)(void*);
    void* library = nullptr;
};

inline constexpr const char* NDI_UNAVAILABLE =
    "NDI runtime library or required symbols unavailable";

// Where the runtime is looked for, in order and without repeats.
std::vector<std::string> ndi_library_candidates(
    const std::vector<std::optional<std::string>>& env_dirs,
    const std::optional<std::filesystem::path>& executable);

// Whether a call searches again after a search that found no runtime. The
// discovery passes, every 2 s, search once: the runtime is looked for again
// when the operator asks for it (a layer connected to an NDI source), not on
// every pass.
enum class NdiSearch : uint8_t { Again, Once };
// The loaded runtime, valid for the rest of the process, or why there is none.
base::Result<const NdiLib*> ndi_lib(NdiSearch search = NdiSearch::Again);

}  // namespace vantrel::media::live::ndi
