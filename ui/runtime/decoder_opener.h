#pragma once
// How the layer runtime gets decoders without linking the media stack: whoever
// builds the runtime hands it an opener. The real one wraps the decoder façade
// (facade_decoder_opener.h); tests use FakeDecoderOpener. Both open calls
// block and run only on the runtime's worker threads.

#include <filesystem>
#include <string>

#include "base/error.h"
#include "media/video/decoder.h"

namespace vantrel::ui::runtime {

class DecoderOpener {
  public:
    virtual ~DecoderOpener() = default;
    // The error's display text is what the operator sees.
    virtual base::Result<media::video::VideoDecoder> open(const std::filesystem::path& path) = 0;
    // Reopen through CPU decoding after the renderer could not import GPU frames.
    virtual base::Result<media::video::VideoDecoder> open_cpu_decoded(
        const std::filesystem::path& path) = 0;
};

}  // namespace vantrel::ui::runtime
