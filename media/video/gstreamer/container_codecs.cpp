#include "media/video/gstreamer/decoder_evidence.h"

namespace vantrel::media::video::gstreamer {

// The track readers of the media probes take over once they are in the tree;
// until then no container counts as carrying a qualified codec.
std::optional<ContainerCodecs> read_iso_sample_entries(const std::string&) { return std::nullopt; }
std::optional<ContainerCodecs> read_matroska_codec_ids(const std::string&) { return std::nullopt; }

}  // namespace vantrel::media::video::gstreamer

namespace vantrel::media::video::gstreamer {

// The HAP upload-candidate probe decides once it is in the tree.
bool is_hap_family_rgb_media(const std::string&) { return false; }

}  // namespace vantrel::media::video::gstreamer
