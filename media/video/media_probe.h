/*
 * Layers container probing so that path-level questions rest on walkers over an open descriptor
 * and on classifiers that take plain values. The walkers share one budget passed by reference, so
 * nested boxes or elements draw on the same allowance as their parents. Tags found in a file go
 * through a priority order, and the winning tag becomes a MediaPrepKind. For H.264, HEVC and AV1,
 * keyframe times take the place of tags.
 */
#pragma once
// What a media file holds, read without decoding a frame: its preparation
// kind (HAP variant, or keyframe spacing for H.264, HEVC and AV1), whether it
// is a HAP variant that only the native path plays, and which codecs its
// container declares. Every reader is bounded; every failure collapses into an
// undetermined outcome or no answer.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/media_prep_metadata.h"
#include "base/time.h"
#include "media/video/hap_format.h"

namespace vantrel::media::video {

using base::MediaPrepKind;
using hap::HapCodecTag;

// A HAP tag for an exact, case-sensitive four-character code; none otherwise.
std::optional<HapCodecTag> hap_tag_from_fourcc(std::string_view fourcc);

// Holds the same seven tags as NATIVE_ORDER, ranked for the preparation kind. A movie with Hap1
// and Hap5 tracks counts as Hap5 here, so its kind is HapAlpha.
inline constexpr std::array<HapCodecTag, 7> PREPARATION_ORDER = {
    HapCodecTag::Hap5, HapCodecTag::HapA, HapCodecTag::HapM, HapCodecTag::Hap7,
    HapCodecTag::HapH, HapCodecTag::HapY, HapCodecTag::Hap1};
// Hap7 and HapH come last, so a movie that also has a Hap1 track is represented by Hap1 and gets
// no native-only reason.
inline constexpr std::array<HapCodecTag, 7> NATIVE_ORDER = {
    HapCodecTag::Hap1, HapCodecTag::Hap5, HapCodecTag::HapY, HapCodecTag::HapA,
    HapCodecTag::HapM, HapCodecTag::Hap7, HapCodecTag::HapH};

// The order decides, not the position in tags: {Hap1, Hap5} gives Hap5 with PREPARATION_ORDER and
// Hap1 with NATIVE_ORDER.
std::optional<HapCodecTag> first_hap_tag_by_priority(std::span<const HapCodecTag> tags,
                                                     std::span<const HapCodecTag> order);
// Several tags can share a kind: Hap5 and HapM both map to HapAlpha.
MediaPrepKind media_prep_kind_for_tag(HapCodecTag tag);

// Outcome of the sample-description probe: a tag, no HAP tag, or undetermined.
struct HapTagProbe {
    // NoHapTag is the answer of a completed walk, for example over an empty sample description.
    // Undetermined leaves the question open, so callers must not read it as "not HAP".
    enum class Outcome { Tag, NoHapTag, Undetermined };
    // A default-built probe claims nothing about the file.
    Outcome outcome = Outcome::Undetermined;
    std::optional<HapCodecTag> tag;

    static HapTagProbe found(HapCodecTag t) { return {Outcome::Tag, t}; }
    static HapTagProbe none() { return {Outcome::NoHapTag, std::nullopt}; }
    static HapTagProbe undetermined() { return {Outcome::Undetermined, std::nullopt}; }
};

inline constexpr std::string_view HAP_R_NATIVE_ONLY_REASON =
    "Hap R (BC7) has no software decoder; it plays only through the native HAP path on a "
    "BC-capable GPU";
inline constexpr std::string_view HAP_HDR_NATIVE_ONLY_REASON =
    "Hap HDR (BC6H) has no software playback decoder; it requires supported explicit HDR color "
    "tags (BT.2020 with HLG or PQ) and the native HAP path on a BC-capable GPU";

std::optional<MediaPrepKind> probe_media_prep_kind(std::string_view path);
std::optional<MediaPrepKind> probe_media_prep_kind_from_sample_descriptions(std::string_view path);
std::optional<MediaPrepKind> probe_media_prep_kind_from_keyframes(std::string_view path);
std::optional<std::string_view> probe_native_only_hap_reason(std::string_view path);
bool probe_native_hap_upload_candidate(std::string_view path);
std::optional<MediaPrepKind> probe_hap_media_prep_kind_from_file(int fd);
HapTagProbe probe_hap_tag_from_sample_descriptions(std::string_view path,
                                                   std::span<const HapCodecTag> order);

// QuickTime / ISO base media.
using FourCc = std::array<char, 4>;
struct QuickTimeBox {
    uint64_t payload_start = 0;
    uint64_t box_end = 0;
    uint32_t box_type = 0;
};
// Counts boxes over the whole walk, not per level.
inline constexpr uint32_t QUICKTIME_BOX_BUDGET = 16384;

std::optional<QuickTimeBox> read_quicktime_box(int fd, uint64_t offset, uint64_t end,
                                               uint32_t& budget);
bool collect_sample_description_entries(int fd, uint64_t start, uint64_t end, int depth,
                                        std::vector<uint32_t>& entries, uint32_t& budget);
// An empty list and no value differ: a sample description with zero entries gives an empty list,
// while a movie without one gives none.
std::optional<std::vector<FourCc>> quicktime_sample_entries_in_file(int fd);
std::optional<std::vector<HapCodecTag>> quicktime_hap_tags_in_file(int fd);
// Accepts .mp4 names as well as .mov, unlike the HAP tag probe, which stays undetermined for .mp4.
std::optional<std::vector<FourCc>> iso_bmff_sample_entries(std::string_view path);

// Matroska / WebM.
struct MatroskaElement {
    uint32_t id = 0;
    uint64_t data_start = 0;
    std::optional<uint64_t> data_end;  // none: unknown size
};
inline constexpr uint32_t MATROSKA_ELEMENT_BUDGET = 4096;

std::optional<MatroskaElement> read_element(int fd, uint64_t offset, uint64_t end,
                                            uint32_t& budget);
std::optional<std::string> read_string(int fd, uint64_t start, uint64_t end);
std::optional<bool> doc_type_is_matroska(int fd, uint64_t start, uint64_t end, uint32_t& budget);
std::optional<std::vector<std::string>> track_codec_ids(int fd, uint64_t start, uint64_t end,
                                                        uint32_t& budget);
std::optional<std::vector<std::string>> codec_ids_in(int fd, uint64_t size);
std::optional<std::vector<std::string>> matroska_codec_ids(std::string_view path);

// Classification.
std::optional<MediaPrepKind> classify_hap_stream(std::optional<std::string_view> codec_name,
                                                 std::optional<std::string_view> tag_text);
std::optional<base::Duration> classify_keyframe_intervals(const std::vector<base::Duration>& times);
// Gaps up to 1.1 s give ShortGopH264, gaps of 2 s or more give PrepRecommended, and those between
// give no kind. The trailing gap after the last keyframe counts too, and a single keyframe is
// judged by span.
std::optional<MediaPrepKind> classify_keyframe_times(std::vector<base::Duration> times,
                                                     std::optional<base::Duration> span,
                                                     std::optional<base::Duration> trailing);

}  // namespace vantrel::media::video
