/*
 * Wraps the container probes for the decoder code, tagging each codec list with its container type
 * and passing a failed probe on as no value.
 */
#include "media/video/gstreamer/decoder_evidence.h"
#include "media/video/gstreamer/open_ladder.h"
#include "media/video/media_probe.h"

namespace vantrel::media::video::gstreamer {

std::optional<ContainerCodecs> read_iso_sample_entries(const std::string& path) {
    auto entries = video::iso_bmff_sample_entries(path);
    if (!entries) return std::nullopt;
    IsoSampleEntries out;
    // Copies by explicit length, so the code needs no terminator.
    for (const auto& fourcc : *entries) out.entries.emplace_back(fourcc.data(), fourcc.size());
    return out;
}

std::optional<ContainerCodecs> read_matroska_codec_ids(const std::string& path) {
    auto ids = video::matroska_codec_ids(path);
    if (!ids) return std::nullopt;
    return MatroskaCodecIds{std::move(*ids)};
}

bool is_hap_family_rgb_media(const std::string& path) {
    return video::probe_native_hap_upload_candidate(path);
}

}  // namespace vantrel::media::video::gstreamer
