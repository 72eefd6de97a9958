/*
 * Passes both open calls to the media decoder façade with the path as a string and returns its
 * result as it is, errors included, keeping no state.
 */
#include "ui/runtime/facade_decoder_opener.h"

#include "media/video/open/decoder_facade.h"

namespace vantrel::ui::runtime {

base::Result<media::video::VideoDecoder> FacadeDecoderOpener::open(
    const std::filesystem::path& path) {
    return media::video::open::decoder_facade::open(path.string());
}

base::Result<media::video::VideoDecoder> FacadeDecoderOpener::open_cpu_decoded(
    const std::filesystem::path& path) {
    return media::video::open::decoder_facade::open_cpu_decoded(path.string());
}

}  // namespace vantrel::ui::runtime
