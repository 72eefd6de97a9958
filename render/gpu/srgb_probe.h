#pragma once
class QRhi;
namespace vantrel::render::gpu {
// Whether an sRGB texture decodes on sampling and encodes on writing on this
// device: a black and white 2 × 2 averaged into one texel gives code 188 when
// it does, 128 when the backend ignores the sRGB flag.
bool srgb_target_encodes(QRhi* rhi);
}  // namespace vantrel::render::gpu
