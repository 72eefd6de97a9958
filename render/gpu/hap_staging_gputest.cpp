// HAP planes copied from the staging ring's native buffers reach their
// textures exactly as a queue write puts them there.
#include <gtest/gtest.h>

#include <random>

#include "media/gpu/hap_staging.h"
#include "render/gpu/testing/gpu_rig.h"
#include "render/gpu/vulkan/vulkan_staging.h"

namespace vantrel::render::gpu {
namespace {

namespace hap = media::video::hap;

hap::HapTexturePayload hap1_payload(uint32_t width, uint32_t height, uint32_t seed) {
    hap::HapTexturePayload p;
    p.width = p.coded_width = width;
    p.height = p.coded_height = height;
    std::vector<uint8_t> bytes(size_t((width + 3) / 4) * 8 * ((height + 3) / 4));
    std::mt19937 rng(seed);
    for (auto& b : bytes) b = uint8_t(rng());
    p.planes.push_back(
        {media::video::SharedBytes::from_vector(std::move(bytes)), hap::HapTextureFormat::RgbDxt1});
    return p;
}

ShaderImageKey hap_key(const hap::HapTexturePayload& p, uint64_t source) {
    ShaderImageKey k;
    k.source_id = source;
    k.width = k.coded_width = p.coded_width;
    k.height = k.coded_height = p.coded_height;
    k.texture_kind = 3;
    k.byte_len = p.planes[0].bytes.size();
    k.data_ptr = uintptr_t(p.planes[0].bytes.data());
    return k;
}

struct StagingRig : ::testing::Test {
    testing::GpuRig rig;
    std::shared_ptr<VulkanStagingBuffers> buffers;
    std::unique_ptr<media::gpu::HapStagingService> ring;
    GpuTextureCache cache;

    void SetUp() override {
        if (!rig.ok() || rig.caps().backend != GpuBackend::Vulkan || !rig.caps().bc_textures) {
            GTEST_SKIP() << "needs Vulkan with BC textures";
        }
        buffers = VulkanStagingBuffers::create(rig.rhi(), rig.platform().vulkan_instance());
        ASSERT_TRUE(buffers);
        ring = std::make_unique<media::gpu::HapStagingService>(buffers);
    }
    void TearDown() override {
        cache = GpuTextureCache();
        ring.reset();
        buffers.reset();
    }

    // Writes the plane into a fresh readable BC1 texture (from the ring when
    // it holds the plane, else by queue) and reads its blocks back.
    QByteArray write_and_read(const hap::HapTexturePayload& p) {
        std::unique_ptr<QRhiTexture> texture(
            rig.rhi()->newTexture(QRhiTexture::BC1, QSize(int(p.coded_width), int(p.coded_height)),
                                  1, QRhiTexture::UsedAsTransferSource));
        EXPECT_TRUE(texture->create());
        StagedCopyBatch batch(buffers.get());
        QRhiReadbackResult result;
        EXPECT_TRUE(rig.frame([&](QRhiCommandBuffer* cb) {
            QRhiResourceUpdateBatch* rb = rig.rhi()->nextResourceUpdateBatch();
            auto staged = media::gpu::take_plane(p.staged, 0);
            if (!staged || !batch.copy(std::move(*staged), texture.get())) {
                const auto& bytes = p.planes[0].bytes;
                rb->uploadTexture(texture.get(), QRhiTextureUploadDescription(
                                                     {0, 0,
                                                      QRhiTextureSubresourceUploadDescription(
                                                          bytes.data(), quint32(bytes.size()))}));
            }
            cb->resourceUpdate(rb);
            batch.record(cb);
            rb = rig.rhi()->nextResourceUpdateBatch();
            rb->readBackTexture(QRhiReadbackDescription(texture.get()), &result);
            cb->resourceUpdate(rb);
        }));
        buffers->gpu_idle();
        return result.data;
    }
};

TEST_F(StagingRig, StagedFullHdPlaneReadsBackAsAQueueWrite) {
    const auto frame = hap1_payload(1920, 1080, 1);
    ring->stage_payload(frame);
    ASSERT_EQ(ring->counts().staged, 1u);

    const QByteArray staged = write_and_read(frame);
    const QByteArray queued = write_and_read(hap1_payload(1920, 1080, 1));
    ASSERT_EQ(staged.size(), qsizetype(frame.planes[0].bytes.size()));
    EXPECT_TRUE(staged == queued);
    EXPECT_EQ(std::memcmp(staged.constData(), frame.planes[0].bytes.data(), size_t(staged.size())),
              0);

    // The copy's frame has completed: the slot comes back for the next frame.
    ring->reclaim();
    buffers->gpu_idle();
    ring->reclaim();
    EXPECT_EQ(ring->slots_for_test().at(0).second, media::gpu::SlotState::Available);
    const auto next = hap1_payload(1920, 1080, 2);
    ring->stage_payload(next);
    EXPECT_EQ(ring->counts().slots_created, 1u);
    const QByteArray second = write_and_read(next);
    EXPECT_EQ(std::memcmp(second.constData(), next.planes[0].bytes.data(), size_t(second.size())),
              0);
}

TEST_F(StagingRig, UnalignedRowWidthFallsBackToAQueueWriteAndIsCounted) {
    const auto frame = hap1_payload(1000, 1000, 3);
    ring->stage_payload(frame);
    EXPECT_EQ(ring->counts().unaligned_rows, 1u);
    EXPECT_EQ(ring->slot_count(), 0u);
    const QByteArray read = write_and_read(frame);
    ASSERT_EQ(read.size(), qsizetype(frame.planes[0].bytes.size()));
    EXPECT_EQ(std::memcmp(read.constData(), frame.planes[0].bytes.data(), size_t(read.size())), 0);
}

TEST_F(StagingRig, ABatchTakesSixteenPlanesAndRefusesTheSeventeenth) {
    std::vector<hap::HapTexturePayload> frames;
    std::vector<std::unique_ptr<QRhiTexture>> textures;
    StagedCopyBatch batch(buffers.get());
    media::gpu::HapStagingService second_ring(buffers);  // one ring holds 16 slots at most
    for (uint32_t i = 0; i < 17; ++i) {
        frames.push_back(hap1_payload(256, 256, i));
        (i < 16 ? *ring : second_ring).stage_payload(frames.back());
        textures.emplace_back(rig.rhi()->newTexture(QRhiTexture::BC1, QSize(256, 256)));
        ASSERT_TRUE(textures.back()->create());
        auto plane = media::gpu::take_plane(frames.back().staged, 0);
        ASSERT_TRUE(plane);
        EXPECT_EQ(batch.copy(std::move(*plane), textures.back().get()), i < 16) << i;
    }
    EXPECT_EQ(batch.size(), 16u);
    EXPECT_TRUE(rig.frame([&](QRhiCommandBuffer* cb) { batch.record(cb); }));
    buffers->gpu_idle();
    frames.clear();
    second_ring.release_idle_slots();
}

// The layer upload takes staged planes into the prepare's copy batch and
// writes the rest by queue.
TEST_F(StagingRig, LayerUploadCopiesStagedPlanesAndQueuesTheRest) {
    auto aligned = hap1_payload(1920, 1080, 4);
    auto narrow = hap1_payload(1000, 1000, 5);
    ring->stage_payload(aligned);
    ring->stage_payload(narrow);
    StagedCopyBatch batch(buffers.get());
    EXPECT_TRUE(rig.frame([&](QRhiCommandBuffer* cb) {
        UploadContext ctx(rig.rhi(), rig.caps());
        ctx.set_staged_copies(&batch);
        for (auto* p : {&aligned, &narrow}) {
            const ShaderImageKey key = hap_key(*p, p == &aligned ? 100 : 101);
            EXPECT_EQ(upload_hap(ctx, cache, program::program_texture_slot_key(key), *p, key),
                      ProgramTexturePrepareOutcome::Created);
        }
        EXPECT_EQ(batch.size(), 1u);
        ctx.submit(cb);
        EXPECT_EQ(batch.size(), 0u);
    }));
    buffers->gpu_idle();
    EXPECT_EQ(ring->slots_for_test().at(0).second, media::gpu::SlotState::Retired);
}

}  // namespace
}  // namespace vantrel::render::gpu
