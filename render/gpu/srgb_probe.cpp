/*
 * Measures the device instead of asking it: a checkerboard goes through the real MipGenerator in
 * one offscreen frame, and the red byte of level 1 decides. A failed create, frame start or
 * read-back gives false.
 */
#include "render/gpu/srgb_probe.h"

#include <QtGui/private/qrhi_p.h>

#include <memory>

#include "render/gpu/mip_generator.h"

namespace vantrel::render::gpu {

bool srgb_target_encodes(QRhi* rhi) {
    // Level 1 is rendered into, then copied out, hence both usage flags.
    const QRhiTexture::Flags flags = QRhiTexture::sRGB | QRhiTexture::RenderTarget |
                                     QRhiTexture::MipMapped | QRhiTexture::UsedAsTransferSource;
    std::unique_ptr<QRhiTexture> tex(rhi->newTexture(QRhiTexture::RGBA8, QSize(2, 2), 1, flags));
    if (!tex->create()) return false;
    MipGenerator generator(rhi, QRhiTexture::RGBA8, QRhiTexture::sRGB, MipKind::Box);
    auto scaffold = generator.build_scaffold(tex.get(), 2);
    QRhiCommandBuffer* cb = nullptr;
    if (rhi->beginOffscreenFrame(&cb) != QRhi::FrameOpSuccess) return false;
    const uchar px[16] = {255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 255};
    // The image wraps px without copying, so px must outlive the frame.
    QImage image(px, 2, 2, 8, QImage::Format_RGBA8888);
    QRhiResourceUpdateBatch* up = rhi->nextResourceUpdateBatch();
    up->uploadTexture(tex.get(), image);
    cb->resourceUpdate(up);
    generator.generate(cb, *scaffold, 2);
    QRhiReadbackResult result;
    QRhiResourceUpdateBatch* rb = rhi->nextResourceUpdateBatch();
    QRhiReadbackDescription desc(tex.get());
    desc.setLevel(1);
    rb->readBackTexture(desc, &result);
    cb->resourceUpdate(rb);
    // Ending an offscreen frame waits for the GPU, so result is filled here.
    rhi->endOffscreenFrame();
    if (result.data.size() < 4) return false;
    const int r = static_cast<uchar>(result.data[0]);
    // 160 lies between 128 and 188, leaving room for rounding.
    return r > 160;
}

}  // namespace vantrel::render::gpu
