#pragma once
// One source clip to one MOV of HAP frames: the FFmpeg decoding lane with its
// colour rules and 4-pixel padding, FFmpeg's HAP encoder or our HAP R worker,
// audio copied as it is, and the display matrix carried over.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "media/prep/hap_r.h"
#include "media/prep/prep_types.h"

struct AVFormatContext;

namespace vantrel::media::prep::encode {

// Containers, protocols and references a prepared source may use.
inline constexpr const char* FORMAT_WHITELIST = "mov,matroska,avi,mpeg,mpegts";
inline constexpr const char* PROTOCOL_WHITELIST = "file";

struct InputCloser {
    void operator()(AVFormatContext* ctx) const;
};
using InputContext = std::unique_ptr<AVFormatContext, InputCloser>;

// Every open of outside media goes through here: self-contained local files
// of the whitelisted containers, no external data references.
Result<InputContext> open_local_input(const std::string& path);

// Whether the encode step could start on this source: it opens as a local
// video and has a video stream. Reads no packets.
Result<void> check_source_opens(const std::filesystem::path& source);

inline constexpr uint32_t HAP_MAX_SIDE = 8192;
Result<std::pair<uint32_t, uint32_t>> checked_hap_texture_extent(uint32_t width, uint32_t height);

// Colour tags as FFmpeg numbers them.
struct ColorTags {
    int matrix = 2;     // AVColorSpace
    int primaries = 2;  // AVColorPrimaries
    int transfer = 2;   // AVColorTransferCharacteristic
    int range = 0;      // AVColorRange
    bool operator==(const ColorTags&) const = default;
};
std::string matrix_name(int v);
std::string primaries_name(int v);
std::string transfer_name(int v);
std::string range_name(int v);
bool is_hdr(const ColorTags& tags);
Result<void> validate(const ColorTags& tags);
// A picture's tags against its stream's: unspecified ones inherit.
Result<ColorTags> reconcile(const ColorTags& picture, const ColorTags& stream);

// Edge replication into the padding of an RGBA texture whose top-left
// `width` x `height` area holds the picture.
void replicate_edges(uint8_t* data, size_t stride, uint32_t width, uint32_t height, uint32_t tex_w,
                     uint32_t tex_h);

// The frame encoder the HAP R worker calls; tests stand a failing one in to
// reach the worker's failure paths. An empty function restores the real one.
using HapRFrameEncoder =
    std::function<Result<std::vector<uint8_t>>(const hap_r::RgbaPlane&, uint32_t, uint32_t)>;
void replace_hap_r_frame_encoder(HapRFrameEncoder encoder);

Result<void> encode_hap(const std::filesystem::path& source, const std::filesystem::path& output,
                        MediaPrepPreset preset, const CancelToken& cancel,
                        ProgressCallback progress);

}  // namespace vantrel::media::prep::encode
