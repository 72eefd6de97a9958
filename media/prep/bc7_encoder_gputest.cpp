// Our BC7 encoder's blocks of every mode, decoded by Mesa (lavapipe) and by
// our own decoder: both must agree texel for texel and stay near the input.
#include <gtest/gtest.h>

#include <QtGui/private/qrhi_p.h>
#include <QtGui/private/qrhivulkan_p.h>
#include <QtGui/private/qshader_p.h>
#include <QFile>
#include <QVulkanInstance>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "media/video/hap/bc_decode.h"
#include "shim/hapr/bc7_encoder.h"

namespace vantrel::media::prep {
namespace {

// Blocks per texture row. The test makes 8 x 64 + 64 = 576 blocks, so 18 full rows and a 128 x 72
// texture. The height comes from an integer division, so the block count has to stay a multiple of
// 32 or the last, partial row would fall outside the texture.
constexpr int BLOCKS_WIDE = 32;

// The instance and the QRhi are made on the first call and kept for the life of the process, since
// the QRhi goes on using the instance. A failure is remembered too: later calls return the same
// null pointer without trying again.
QRhi* vulkan_rhi() {
    static QVulkanInstance* inst = nullptr;
    static QRhi* rhi = [] {
        inst = new QVulkanInstance;
        inst->setExtensions(QRhiVulkanInitParams::preferredInstanceExtensions());
        if (!inst->create()) return static_cast<QRhi*>(nullptr);
        QRhiVulkanInitParams params;
        params.inst = inst;
        return QRhi::create(QRhi::Vulkan, &params);
    }();
    return rhi;
}

// RGBA floats of every texel of a BC7 texture, read by a compute shader.
std::optional<std::vector<float>> mesa_texels(QRhi* rhi, const std::vector<uint8_t>& blocks, int w,
                                              int h) {
    QFile f(":/vantrel/media_test/bc_fetch.comp.qsb");
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QShader shader = QShader::fromSerialized(f.readAll());
    std::unique_ptr<QRhiTexture> tex(rhi->newTexture(QRhiTexture::BC7, QSize(w, h), 1, {}));
    // Sixteen bytes per texel: four 32-bit floats, which is also how the copy at the end reads
    // them.
    std::unique_ptr<QRhiBuffer> buf(
        rhi->newBuffer(QRhiBuffer::Static, QRhiBuffer::StorageBuffer, quint32(w * h * 16)));
    std::unique_ptr<QRhiSampler> sampler(
        rhi->newSampler(QRhiSampler::Nearest, QRhiSampler::Nearest, QRhiSampler::None,
                        QRhiSampler::ClampToEdge, QRhiSampler::ClampToEdge));
    if (!tex->create() || !buf->create() || !sampler->create()) return std::nullopt;
    std::unique_ptr<QRhiShaderResourceBindings> srb(rhi->newShaderResourceBindings());
    srb->setBindings({QRhiShaderResourceBinding::sampledTexture(
                          0, QRhiShaderResourceBinding::ComputeStage, tex.get(), sampler.get()),
                      QRhiShaderResourceBinding::bufferLoadStore(
                          1, QRhiShaderResourceBinding::ComputeStage, buf.get())});
    std::unique_ptr<QRhiComputePipeline> pipeline(rhi->newComputePipeline());
    pipeline->setShaderStage({QRhiShaderStage::Compute, shader});
    pipeline->setShaderResourceBindings(srb.get());
    if (!srb->create() || !pipeline->create()) return std::nullopt;
    QRhiCommandBuffer* cb = nullptr;
    if (rhi->beginOffscreenFrame(&cb) != QRhi::FrameOpSuccess) return std::nullopt;
    QRhiResourceUpdateBatch* up = rhi->nextResourceUpdateBatch();
    const QByteArray bytes(reinterpret_cast<const char*>(blocks.data()), qsizetype(blocks.size()));
    up->uploadTexture(tex.get(),
                      QRhiTextureUploadEntry(0, 0, QRhiTextureSubresourceUploadDescription(bytes)));
    cb->beginComputePass(up);
    cb->setComputePipeline(pipeline.get());
    cb->setShaderResources();
    // One workgroup for each 4 x 4 block, so a 128 x 72 texture gives 32 x 18 groups.
    cb->dispatch(w / 4, h / 4, 1);
    // The readback writes into this object when the offscreen frame ends, which waits for the GPU.
    // It therefore has to outlive endOffscreenFrame, and its data means nothing before that call.
    QRhiBufferReadbackResult result;
    QRhiResourceUpdateBatch* rb = rhi->nextResourceUpdateBatch();
    rb->readBackBuffer(buf.get(), 0, quint32(w * h * 16), &result);
    cb->endComputePass(rb);
    rhi->endOffscreenFrame();
    // A readback that failed leaves the data empty or short, and the size check turns that into no
    // result instead of a copy past its end.
    if (result.data.size() != w * h * 16) return std::nullopt;
    std::vector<float> out(size_t(w) * h * 4);
    std::memcpy(out.data(), result.data.constData(), out.size() * 4);
    return out;
}

TEST(Bc7EncoderGpu, EveryModeDecodesAlikeOnMesa) {
    QRhi* rhi = vulkan_rhi();
    ASSERT_TRUE(rhi) << "no Vulkan QRhi";
    ASSERT_TRUE(rhi->isTextureFormatSupported(QRhiTexture::BC7));
    // A fixed seed, so a failing block number names the same block on the next run.
    std::mt19937 rng(23);
    std::uniform_int_distribution<int> byte(0, 255);
    // 8 modes x 64 blocks: gradients with noise, half of them with alpha.
    std::vector<std::array<uint8_t, 64>> inputs;
    std::vector<uint8_t> blocks;
    for (int mode = 0; mode < 8; ++mode)
        for (int n = 0; n < 64; ++n) {
            std::array<uint8_t, 64> px{};
            int a[4], b[4];
            for (int c = 0; c < 4; ++c) a[c] = byte(rng), b[c] = byte(rng);
            for (int t = 0; t < 16; ++t)
                for (int c = 0; c < 4; ++c) {
                    // The weight is a number of ninths: column plus n % 3 times row. With n % 3 ==
                    // 2 the last texel has 3 + 2 * 3 = 9, the full end colour b; with n % 3 == 0
                    // the rows are alike and the gradient stops at a third. The noise adds -4 to
                    // 4, hence the clamp.
                    int v =
                        a[c] + (b[c] - a[c]) * (t % 4 + (n % 3) * (t / 4)) / 9 + byte(rng) % 9 - 4;
                    px[size_t(t * 4 + c)] = uint8_t(std::clamp(v, 0, 255));
                }
            // Modes 0 to 3 store no alpha and can only give back 255, so their input must be
            // opaque. The other modes get opaque blocks for odd n.
            if (mode < 4 || n % 2)
                for (int t = 0; t < 16; ++t) px[size_t(t * 4 + 3)] = 255;
            // Half of each mode's blocks take the default preset's index
            // choice (the nearest to the projection), half the slow one's.
            shim::hapr::Bc7Params params;
            params.preset = n < 32 ? 3 : 4;
            params.only_mode = mode;
            uint8_t block[16];
            shim::hapr::encode_bc7_block(px.data(), block, params);
            inputs.push_back(px);
            blocks.insert(blocks.end(), block, block + 16);
        }
    // And 64 single-colour blocks through the default search, which stores them its own way.
    for (int n = 0; n < 64; ++n) {
        std::array<uint8_t, 64> px{};
        // Values in a braced list are evaluated left to right, so the colours drawn from the
        // generator do not depend on the compiler.
        const uint8_t col[4] = {uint8_t(byte(rng)), uint8_t(byte(rng)), uint8_t(byte(rng)),
                                uint8_t(n % 2 ? 255 : byte(rng))};
        for (int t = 0; t < 16; ++t) std::memcpy(&px[size_t(t * 4)], col, 4);
        uint8_t block[16];
        shim::hapr::encode_bc7_block(px.data(), block, shim::hapr::Bc7Params{});
        inputs.push_back(px);
        blocks.insert(blocks.end(), block, block + 16);
    }
    const int w = BLOCKS_WIDE * 4, h = int(inputs.size()) / BLOCKS_WIDE * 4;
    auto gpu = mesa_texels(rhi, blocks, w, h);
    ASSERT_TRUE(gpu.has_value());
    int mismatches = 0;
    for (size_t n = 0; n < inputs.size(); ++n) {
        uint8_t cpu[64];
        video::hap::decode_bc7_block(&blocks[n * 16], cpu, 16);
        const size_t bx = n % BLOCKS_WIDE, by = n / BLOCKS_WIDE;
        double err = 0;
        for (int t = 0; t < 16; ++t)
            for (int c = 0; c < 4; ++c) {
                // Blocks lie in texture order while the buffer lies in texel rows. Block 33 is at
                // bx 1, by 1; its texel 5 is at row 4 + 1 and column 4 + 1, so its red value is at
                // (5 * 128 + 5) * 4 = 2580.
                const float g =
                    (*gpu)[((by * 4 + size_t(t / 4)) * size_t(w) + bx * 4 + size_t(t % 4)) * 4 +
                           size_t(c)];
                // The sampled value is normalised to 0..1, so it is scaled and rounded back to a
                // byte before the exact comparison.
                if (int(std::lround(g * 255.0f)) != cpu[t * 4 + c]) ++mismatches;
                const double d = double(cpu[t * 4 + c]) - inputs[n][size_t(t * 4 + c)];
                err += d * d;
            }
        // Root mean square over the block's 64 channel values. The single-colour blocks start at
        // 512, so they are reported as mode 8.
        EXPECT_LT(std::sqrt(err / 64), 16.0) << "block " << n << " mode " << n / 64;
        bool opaque = true;
        for (int t = 0; t < 16; ++t) opaque &= inputs[n][size_t(t * 4 + 3)] == 255;
        // Opaque input has to decode to exactly 255 in alpha; the error bound above would let a
        // slightly transparent texel through.
        if (opaque) {
            for (int t = 0; t < 16; ++t) EXPECT_EQ(cpu[t * 4 + 3], 255) << "block " << n;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace vantrel::media::prep
