#pragma once
// The layer runtime's decoder opener over the media decoder façade. It builds
// as its own target: the façade brings the whole media stack (and Qt Gui for
// still images), which the rest of the runtime does without.

#include "ui/runtime/decoder_opener.h"

namespace vantrel::ui::runtime {

class FacadeDecoderOpener final : public DecoderOpener {
  public:
    base::Result<media::video::VideoDecoder> open(const std::filesystem::path& path) override;
    base::Result<media::video::VideoDecoder> open_cpu_decoded(
        const std::filesystem::path& path) override;
};

}  // namespace vantrel::ui::runtime
