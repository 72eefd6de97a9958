#pragma once
// The one owner of an ALSA PCM handle.

#include <alsa/asoundlib.h>

#include <memory>

namespace vantrel::media::audio {

struct PcmClose {
    void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using PcmHandle = std::unique_ptr<snd_pcm_t, PcmClose>;

}  // namespace vantrel::media::audio
