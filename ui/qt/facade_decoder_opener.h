#pragma once
// The layer runtime's decoder opener over the media decoder façade. It lives
// here, not in ui/runtime/, because the façade links Qt Gui (still images).

#include "ui/runtime/decoder_opener.h"

namespace vantrel::ui::qt {

class FacadeDecoderOpener final : public runtime::DecoderOpener {
  public:
    base::Result<media::video::VideoDecoder> open(const std::filesystem::path& path) override;
    base::Result<media::video::VideoDecoder> open_cpu_decoded(
        const std::filesystem::path& path) override;
};

}  // namespace vantrel::ui::qt
