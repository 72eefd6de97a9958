// The GPU stack end to end: a QRhi on Vulkan (lavapipe here) and on OpenGL
// (llvmpipe) draws into a texture that is read back, and reports BC formats.
#include <gtest/gtest.h>

#include <QtGui/private/qrhi_p.h>
#include <QtGui/private/qrhigles2_p.h>
#include <QtGui/private/qrhinull_p.h>
#include <QtGui/private/qrhivulkan_p.h>
#include <QtGui/private/qshader_p.h>
#include <QFile>
#include <QOffscreenSurface>
#include <QVulkanInstance>
#include <memory>

namespace {

// Reads a serialized shader from the Qt resources, so "solid.vert" becomes
// ":/vantrel/test/solid.vert.qsb". A missing resource gives a default, invalid QShader instead of
// an error here.
QShader load_shader(const char* name) {
    QFile f(QString(":/vantrel/test/") + name + ".qsb");
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QShader::fromSerialized(f.readAll());
}

struct Pixel {
    int r, g, b, a;
};

// Clears to one colour, draws a full-target triangle in another and reads back.
std::optional<std::pair<Pixel, Pixel>> clear_draw_readback(QRhi* rhi) {
    // Width and height differ, so a mix-up of the two in the readback offsets would show.
    const QSize size(64, 48);
    // Both flags are needed: the texture is drawn to as an attachment and is then the source of a
    // readback.
    std::unique_ptr<QRhiTexture> cleared(
        rhi->newTexture(QRhiTexture::RGBA8, size, 1,
                        QRhiTexture::RenderTarget | QRhiTexture::UsedAsTransferSource));
    std::unique_ptr<QRhiTexture> drawn(
        rhi->newTexture(QRhiTexture::RGBA8, size, 1,
                        QRhiTexture::RenderTarget | QRhiTexture::UsedAsTransferSource));
    if (!cleared->create() || !drawn->create()) return std::nullopt;

    std::unique_ptr<QRhiTextureRenderTarget> rt_clear(
        rhi->newTextureRenderTarget({QRhiColorAttachment(cleared.get())}));
    std::unique_ptr<QRhiRenderPassDescriptor> rp_clear(
        rt_clear->newCompatibleRenderPassDescriptor());
    // The render pass descriptor has to be set before create is called on the target.
    rt_clear->setRenderPassDescriptor(rp_clear.get());
    std::unique_ptr<QRhiTextureRenderTarget> rt_draw(
        rhi->newTextureRenderTarget({QRhiColorAttachment(drawn.get())}));
    std::unique_ptr<QRhiRenderPassDescriptor> rp_draw(rt_draw->newCompatibleRenderPassDescriptor());
    rt_draw->setRenderPassDescriptor(rp_draw.get());
    if (!rt_clear->create() || !rt_draw->create()) return std::nullopt;

    // The shaders bind no resources, but the pipeline still needs a bindings object, so an empty
    // one is made.
    std::unique_ptr<QRhiShaderResourceBindings> srb(rhi->newShaderResourceBindings());
    srb->create();
    std::unique_ptr<QRhiGraphicsPipeline> pipeline(rhi->newGraphicsPipeline());
    pipeline->setShaderStages({{QRhiShaderStage::Vertex, load_shader("solid.vert")},
                               {QRhiShaderStage::Fragment, load_shader("solid.frag")}});
    // No vertex buffers are bound, so the vertex shader gets no attributes for the three vertices
    // drawn.
    pipeline->setVertexInputLayout({});
    pipeline->setShaderResourceBindings(srb.get());
    pipeline->setRenderPassDescriptor(rp_draw.get());
    if (!pipeline->create()) return std::nullopt;

    QRhiCommandBuffer* cb = nullptr;
    if (rhi->beginOffscreenFrame(&cb) != QRhi::FrameOpSuccess) return std::nullopt;
    // The results are filled in when the frame ends, so they must outlive it, and their data may
    // not be read earlier.
    QRhiReadbackResult clear_result, draw_result;
    // This pass draws nothing: its clear colour alone is what the first pixel must show.
    cb->beginPass(rt_clear.get(), QColor::fromRgb(255, 128, 0), {1.0f, 0});
    QRhiResourceUpdateBatch* u1 = rhi->nextResourceUpdateBatch();
    u1->readBackTexture({cleared.get()}, &clear_result);
    // Handing the batch to endPass places the readback after the pass's rendering.
    cb->endPass(u1);
    cb->beginPass(rt_draw.get(), QColor::fromRgb(0, 0, 0), {1.0f, 0});
    cb->setGraphicsPipeline(pipeline.get());
    cb->setViewport({0, 0, float(size.width()), float(size.height())});
    // Without arguments this binds the pipeline's own resource bindings, so the pipeline has to be
    // set first.
    cb->setShaderResources();
    cb->draw(3);
    QRhiResourceUpdateBatch* u2 = rhi->nextResourceUpdateBatch();
    u2->readBackTexture({drawn.get()}, &draw_result);
    cb->endPass(u2);
    // Ending an offscreen frame submits the work and waits for it, so both readbacks are complete
    // on return.
    rhi->endOffscreenFrame();

    // Rows are taken as tightly packed at 4 bytes per pixel: (40, 30) starts at byte (30 × 64 +
    // 40) × 4 = 7840.
    auto at = [&](const QRhiReadbackResult& r, int x, int y) {
        const auto* p =
            reinterpret_cast<const uchar*>(r.data.constData()) + (y * size.width() + x) * 4;
        return Pixel{p[0], p[1], p[2], p[3]};
    };
    // Anything but 64 × 48 × 4 = 12,288 bytes means a failed or padded readback, in which the
    // offsets above would be wrong.
    if (clear_result.data.size() != size.width() * size.height() * 4) return std::nullopt;
    if (draw_result.data.size() != size.width() * size.height() * 4) return std::nullopt;
    return std::make_pair(at(clear_result, 5, 7), at(draw_result, 40, 30));
}

// One step of tolerance per channel allows for backends that round colours to 8 bits differently.
void expect_near(Pixel p, Pixel want) {
    EXPECT_NEAR(p.r, want.r, 1);
    EXPECT_NEAR(p.g, want.g, 1);
    EXPECT_NEAR(p.b, want.b, 1);
    EXPECT_NEAR(p.a, want.a, 1);
}

TEST(RhiSmoke, VulkanRendersAndReadsBack) {
    // Declared before the QRhi so that it is destroyed after it, as the QRhi uses the instance
    // throughout its life.
    QVulkanInstance inst;
    inst.setExtensions(QRhiVulkanInitParams::preferredInstanceExtensions());
    ASSERT_TRUE(inst.create()) << "no Vulkan instance: " << inst.errorCode();
    QRhiVulkanInitParams params;
    params.inst = &inst;
    std::unique_ptr<QRhi> rhi(QRhi::create(QRhi::Vulkan, &params));
    ASSERT_TRUE(rhi) << "no Vulkan QRhi";
    auto px = clear_draw_readback(rhi.get());
    ASSERT_TRUE(px.has_value());
    expect_near(px->first, {255, 128, 0, 255});
    // The draw pass clears to black, so this colour appears only if the triangle was really drawn
    // over the sampled pixel.
    expect_near(px->second, {51, 102, 204, 255});
    EXPECT_TRUE(rhi->isTextureFormatSupported(QRhiTexture::BC1));
    EXPECT_TRUE(rhi->isTextureFormatSupported(QRhiTexture::BC7));
}

TEST(RhiSmoke, OpenGlFallbackRendersAndReadsBack) {
    // OpenGL needs a surface to make its context current even without a window. It is declared
    // first so that it outlives the QRhi.
    std::unique_ptr<QOffscreenSurface> surface(QRhiGles2InitParams::newFallbackSurface());
    QRhiGles2InitParams params;
    params.fallbackSurface = surface.get();
    std::unique_ptr<QRhi> rhi(QRhi::create(QRhi::OpenGLES2, &params));
    ASSERT_TRUE(rhi) << "no OpenGL QRhi";
    auto px = clear_draw_readback(rhi.get());
    ASSERT_TRUE(px.has_value());
    expect_near(px->first, {255, 128, 0, 255});
    expect_near(px->second, {51, 102, 204, 255});
    EXPECT_TRUE(rhi->isTextureFormatSupported(QRhiTexture::BC1));
}

// The null backend renders nothing, so there are no pixels to compare, just its creation and
// identity.
TEST(RhiSmoke, NullBackendForTests) {
    QRhiNullInitParams params;
    std::unique_ptr<QRhi> rhi(QRhi::create(QRhi::Null, &params));
    ASSERT_TRUE(rhi);
    EXPECT_EQ(rhi->backend(), QRhi::Null);
}

}  // namespace
