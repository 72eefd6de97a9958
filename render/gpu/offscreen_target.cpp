/*
 * Builds an offscreen target from its texture up, queues its readback and turns the bytes into an
 * image. QRhi fills the readback result only when the work completes, so the result must stay
 * alive until then and be converted afterwards.
 */
#include "render/gpu/offscreen_target.h"

namespace vantrel::render::gpu {

OffscreenTarget::OffscreenTarget(QRhi* rhi, const DeviceCapabilities& caps, QSize size)
    : size_(size) {
    texture_.reset(rhi->newTexture(
        QRhiTexture::RGBA8, size, 1,
        QRhiTexture::RenderTarget | QRhiTexture::UsedAsTransferSource | QRhiTexture::sRGB));
    texture_->setName("vantrel_offscreen_view");
    valid_ = texture_->create();
    target_.reset(rhi->newTextureRenderTarget({QRhiColorAttachment(texture_.get())}));
    pass_.reset(target_->newCompatibleRenderPassDescriptor());
    target_->setRenderPassDescriptor(pass_.get());
    valid_ = valid_ && target_->create();
    spec_.pass = pass_.get();
    spec_.format = QRhiTexture::RGBA8;
    spec_.encodes_srgb = caps.srgb_render_targets;
}

void OffscreenTarget::read_back(QRhiResourceUpdateBatch* batch, QRhiReadbackResult* result) const {
    batch->readBackTexture(QRhiReadbackDescription(texture_.get()), result);
}

QImage image_from_readback(const QRhiReadbackResult& result) {
    const QSize s = result.pixelSize;
    // At four bytes per pixel a 32x32 readback needs 4096 bytes; an empty or shorter one gives a
    // null image.
    if (s.isEmpty() || result.data.size() < qsizetype(s.width()) * s.height() * 4) return {};
    QImage image(reinterpret_cast<const uchar*>(result.data.constData()), s.width(), s.height(),
                 s.width() * 4, QImage::Format_RGBA8888);
    // The image above only wraps the readback's buffer; the copy owns its pixels and can outlive
    // result.
    return image.copy();
}

}  // namespace vantrel::render::gpu
