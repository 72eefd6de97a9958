#pragma once
// An offscreen RGBA8 sRGB render target and its readback into an image. Views
// that are not windows (the control window's previews, tests, benchmarks)
// draw into one of these.

#include <QtGui/private/qrhi_p.h>
#include <QImage>

#include <memory>

#include "render/gpu/program_pipeline.h"

namespace vantrel::render::gpu {

class OffscreenTarget {
  public:
    OffscreenTarget(QRhi* rhi, const DeviceCapabilities& caps, QSize size);
    QSize size() const { return size_; }
    QRhiTextureRenderTarget* render_target() const { return target_.get(); }
    QRhiTexture* texture() const { return texture_.get(); }
    const TargetSpec& spec() const { return spec_; }
    bool valid() const { return valid_; }

    // Queues a readback of the whole target into `result` (one in flight at a
    // time: Qt 6.4's Vulkan backend corrupts memory with two).
    void read_back(QRhiResourceUpdateBatch* batch, QRhiReadbackResult* result) const;

  private:
    QSize size_;
    std::unique_ptr<QRhiTexture> texture_;
    std::unique_ptr<QRhiTextureRenderTarget> target_;
    std::unique_ptr<QRhiRenderPassDescriptor> pass_;
    TargetSpec spec_;
    bool valid_ = false;
};

// The read-back bytes as an image (row 0 at the top on every backend, since
// texture targets are drawn with row 0 at the top).
QImage image_from_readback(const QRhiReadbackResult& result);

}  // namespace vantrel::render::gpu
