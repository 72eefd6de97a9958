#pragma once
// Which pipeline and bound-texture pairs a device has drawn. A software
// Vulkan device (lavapipe) builds a draw's machine code at the first draw of
// each pair, inside that frame's submission on its one queue thread, so the
// next present waits for it: at debug level the log names each such draw.
// Render thread only.

#include <QtGui/private/qrhi_p.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace vantrel::render::gpu {

// What the device's code for a draw is built for beside the pipeline: each
// bound texture's format, sRGB and mip flags, power-of-two sides and its
// sampler's mip filter ("binding:format" then s, m, p, f).
std::string bound_formats(const QRhiShaderResourceBindings& bindings);
// One texture's share of that ("format" then s, m, p, f).
std::string texture_kind(const QRhiTexture& texture, const QRhiSampler* sampler);

class DrawLedger {
  public:
    // Notes a draw about to be recorded; true when its pair is new.
    bool note(const QRhiGraphicsPipeline& pipeline, const QRhiShaderResourceBindings& bindings,
              std::string_view how);
    // A pair whose code the device already has: drawn once on another device
    // sharing the driver's shader cache before this one got the pipeline.
    void drawn_elsewhere(const QByteArray& pipeline, std::string formats) {
        drawn_.emplace(pipeline, std::move(formats));
    }
    // Whether the pipeline of that name has drawn with textures of these kinds.
    bool drawn(const QByteArray& pipeline, const std::string& formats) const {
        return drawn_.contains({pipeline, formats});
    }
    // Pairs drawn so far on the device, or of the pipelines whose names begin with `prefix`.
    size_t pairs() const { return drawn_.size(); }
    // Pairs this device's code was built for at its own draw.
    size_t built_here() const { return built_here_; }
    size_t pairs(std::string_view prefix) const {
        return size_t(std::ranges::count_if(drawn_, [&](const auto& d) {
            return std::string_view(d.first.constData(), size_t(d.first.size()))
                .starts_with(prefix);
        }));
    }

  private:
    std::set<std::pair<QByteArray, std::string>> drawn_;
    size_t built_here_ = 0;
};

}  // namespace vantrel::render::gpu
