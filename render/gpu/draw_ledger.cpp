/*
 * Builds a text key from a draw's pipeline name and sampled textures, and logs the draw the first
 * time that key appears. note() gets the texture part from bound_formats(), which asks
 * texture_kind() about each texture. Keys handed to drawn_elsewhere() must use the same spelling,
 * or note() takes the pair for a new one.
 */
#include "render/gpu/draw_ledger.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>

#include "base/log.h"

namespace vantrel::render::gpu {

std::string texture_kind(const QRhiTexture& t, const QRhiSampler* s) {
    const QSize size = t.pixelSize();
    // A side of 0 is treated as 1. 256x64 counts as power-of-two, 256x100 doesn't.
    const bool pot = std::has_single_bit(unsigned(std::max(size.width(), 1))) &&
                     std::has_single_bit(unsigned(std::max(size.height(), 1)));
    return fmt::format("{}{}{}{}{}", int(t.format()),
                       t.flags().testFlag(QRhiTexture::sRGB) ? "s" : "",
                       t.flags().testFlag(QRhiTexture::MipMapped) ? "m" : "", pot ? "p" : "",
                       s && s->mipmapMode() != QRhiSampler::None ? "f" : "");
}

std::string bound_formats(const QRhiShaderResourceBindings& bindings) {
    std::string out;
    for (auto* b = bindings.cbeginBindings(); b != bindings.cendBindings(); ++b) {
        const auto* d = b->data();
        if (d->type != QRhiShaderResourceBinding::SampledTexture) continue;
        // Elements of a texture array share one binding number, so it can repeat, as in "3:1s
        // 3:1sm".
        for (int i = 0; i < d->u.stex.count; ++i) {
            const QRhiTexture* t = d->u.stex.texSamplers[i].tex;
            if (!t) continue;
            if (!out.empty()) out += ' ';
            out += fmt::format("{}:{}", d->binding,
                               texture_kind(*t, d->u.stex.texSamplers[i].sampler));
        }
    }
    return out;
}

bool DrawLedger::note(const QRhiGraphicsPipeline& pipeline,
                      const QRhiShaderResourceBindings& bindings, std::string_view how) {
    auto formats = bound_formats(bindings);
    // The set refuses a known pair, which keeps the log to one line per pair.
    if (!drawn_.emplace(pipeline.name(), formats).second) return false;
    ++built_here_;
    VLOG_DEBUG("vantrel::render::pipeline", "First {} of {} with textures [{}]", how,
               pipeline.name().toStdString(), formats);
    return true;
}

}  // namespace vantrel::render::gpu
