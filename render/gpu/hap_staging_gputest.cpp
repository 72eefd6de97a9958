// HAP planes copied from the staging ring's native buffers reach their
// textures exactly as a queue write puts them there.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <random>

#include "media/gpu/hap_staging.h"
#include "media/video/hap/hap_gst.h"
#include "media/video/hap/hap_test_files.h"
#include "render/gpu/testing/gpu_rig.h"
#include "render/gpu/vulkan/vulkan_staging.h"

namespace vantrel::render::gpu {
namespace {

namespace hap = media::video::hap;

// Makes a BC1 plane of random blocks, 8 bytes for each 4x4 block with partial blocks rounded up:
// 1920x1080 is 480 * 8 * 270 = 1036800 bytes. The generator is deterministic, so equal sizes and
// seeds give equal bytes, which lets two separate payloads be compared.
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

// Unlike the invented keys of simpler tests, data_ptr and byte_len come from the real plane, so
// two live payloads have different keys even at the same size.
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
    // Declared first so that it is destroyed last: everything below uses its QRhi.
    testing::GpuRig rig;
    std::shared_ptr<vulkan::VulkanStagingBuffers> buffers;
    std::unique_ptr<media::gpu::HapStagingService> ring;
    GpuTextureCache cache;

    void SetUp() override {
        if (!rig.ok() || rig.caps().backend != GpuBackend::Vulkan || !rig.caps().bc_textures) {
            GTEST_SKIP() << "needs Vulkan with BC textures";
        }
        buffers = vulkan::VulkanStagingBuffers::create(rig.rhi(), rig.platform().vulkan_instance());
        ASSERT_TRUE(buffers);
        ring = std::make_unique<media::gpu::HapStagingService>(buffers);
    }
    void TearDown() override {
        // Dropping the old cache frees its textures while the rig is alive. The ring goes before
        // the buffers it stages into.
        cache = GpuTextureCache();
        ring.reset();
        buffers.reset();
    }

    // Writes the plane into a fresh readable BC1 texture (from the ring when
    // it holds the plane, else by queue) and reads its blocks back.
    QByteArray write_and_read(const hap::HapTexturePayload& p) {
        // Reading a texture back requires the transfer source flag.
        std::unique_ptr<QRhiTexture> texture(
            rig.rhi()->newTexture(QRhiTexture::BC1, QSize(int(p.coded_width), int(p.coded_height)),
                                  1, QRhiTexture::UsedAsTransferSource));
        EXPECT_TRUE(texture->create());
        vulkan::StagedCopyBatch batch(buffers.get());
        QRhiReadbackResult result;
        EXPECT_TRUE(rig.frame([&](QRhiCommandBuffer* cb) {
            QRhiResourceUpdateBatch* rb = rig.rhi()->nextResourceUpdateBatch();
            auto staged = media::gpu::take_plane(p.staged, 0);
            // Either branch fills the texture. A plane taken from the ring is gone from the
            // payload's staging, so a second call with the same payload would take the queue path.
            if (!staged || !batch.copy(std::move(*staged), texture.get())) {
                const auto& bytes = p.planes[0].bytes;
                rb->uploadTexture(texture.get(), QRhiTextureUploadDescription(
                                                     {0, 0,
                                                      QRhiTextureSubresourceUploadDescription(
                                                          bytes.data(), quint32(bytes.size()))}));
            }
            cb->resourceUpdate(rb);
            // The ring copy is recorded after the queued upload and before the readback, so the
            // readback sees whichever write took place.
            batch.record(cb);
            // A batch passed to resourceUpdate is used up, so the readback needs a new one.
            rb = rig.rhi()->nextResourceUpdateBatch();
            rb->readBackTexture(QRhiReadbackDescription(texture.get()), &result);
            cb->resourceUpdate(rb);
        }));
        // The wait comes before the result is read and before the texture is destroyed on return.
        buffers->gpu_idle();
        return result.data;
    }

    // Copies plane `index` from the ring into a fresh texture of `format` and
    // reads its blocks back; empty when the ring did not hold the plane.
    QByteArray read_staged(const hap::HapTexturePayload& p, size_t index,
                           QRhiTexture::Format format) {
        auto staged = media::gpu::take_plane(p.staged, index);
        // There is no queue fallback here, so a plane missing from the ring shows up as an empty
        // result and fails the caller's size check.
        if (!staged) return {};
        std::unique_ptr<QRhiTexture> texture(
            rig.rhi()->newTexture(format, QSize(int(p.coded_width), int(p.coded_height)), 1,
                                  QRhiTexture::UsedAsTransferSource));
        EXPECT_TRUE(texture->create());
        vulkan::StagedCopyBatch batch(buffers.get());
        if (!batch.copy(std::move(*staged), texture.get())) return {};
        QRhiReadbackResult result;
        EXPECT_TRUE(rig.frame([&](QRhiCommandBuffer* cb) {
            batch.record(cb);
            QRhiResourceUpdateBatch* rb = rig.rhi()->nextResourceUpdateBatch();
            rb->readBackTexture(QRhiReadbackDescription(texture.get()), &result);
            cb->resourceUpdate(rb);
        }));
        buffers->gpu_idle();
        return result.data;
    }
};

// Clips as ffmpeg writes them, parsed as the sample thread parses them (Snappy
// whole, in chunks on the pool, or stored), are staged and reach their textures
// byte for byte as decoded, frame after frame while the ring recycles slots.
TEST_F(StagingRig, RealClipFramesReachTheirTexturesFromTheRingAsDecoded) {
    struct Case {
        const char* format;
        int chunks;
        const char* compressor;
        QRhiTexture::Format texture;
    };
    // At 1280x720 a BC1 plane is 320 * 8 * 180 = 460800 bytes and a BC3 plane 921600. Those are
    // the two plane sizes behind the two slots expected at the end, across all four clips.
    const Case cases[] = {
        {"hap", 1, "snappy", QRhiTexture::BC1},
        {"hap_q", 8, "snappy", QRhiTexture::BC3},
        {"hap_alpha", 4, "snappy", QRhiTexture::BC3},
        {"hap_q", 1, "none", QRhiTexture::BC3},
    };
    ASSERT_TRUE(hap::ensure_gstreamer());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.chunks) + " " + c.compressor);
        const auto path =
            hap::testing::make_ffmpeg_hap(std::string("staged-") + c.format + "-" +
                                              std::to_string(c.chunks) + c.compressor + ".mov",
                                          c.format, 1280, 720, 3, c.chunks, c.compressor);
        ASSERT_TRUE(path);
        auto pipeline = hap::open_hap_packet_pipeline(*path);
        ASSERT_TRUE(pipeline);
        gst_element_set_state(pipeline->pipeline(), GST_STATE_PLAYING);
        std::optional<hap::GstreamerHapSampleParser> parser;
        std::vector<QByteArray> read;
        const uint64_t staged_before = ring->counts().staged;
        // A null sample means end of stream or five seconds without one, so a stalled pipeline
        // ends the loop and is caught by the count of three frames.
        while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(pipeline->appsink()),
                                                                5 * GST_SECOND)) {
            // The parser is built from the caps of the first sample, which are borrowed and stay
            // valid while that sample is held.
            if (!parser) {
                auto created = hap::GstreamerHapSampleParser::create(gst_sample_get_caps(sample));
                ASSERT_TRUE(created);
                parser.emplace(std::move(*created));
            }
            auto frame = parser->frame(sample);
            // The sample is released before the payload is staged and compared, so the parsed
            // frame must not depend on this reference.
            gst_sample_unref(sample);
            ASSERT_TRUE(frame) << frame.error().message();
            ring->stage_payload(frame->payload);
            const auto& plane = frame->payload.planes.at(0);
            read.push_back(read_staged(frame->payload, 0, c.texture));
            // The size is checked first, and fatally, to keep the memcmp within bounds.
            ASSERT_EQ(read.back().size(), qsizetype(plane.bytes.size())) << "frame " << read.size();
            EXPECT_EQ(std::memcmp(read.back().constData(), plane.bytes.data(), plane.bytes.size()),
                      0)
                << "frame " << read.size();
            // Reclaiming on both sides of the idle wait brings the slot back before the next
            // frame. Otherwise that frame would need another slot and slots_created would exceed
            // two.
            ring->reclaim();
            buffers->gpu_idle();
            ring->reclaim();
        }
        pipeline->teardown("test");
        EXPECT_EQ(read.size(), 3u);
        EXPECT_EQ(ring->counts().staged - staged_before, 3u);
        // Frames of the clip differ, so equal bytes are not one frame read thrice.
        EXPECT_NE(read.front(), read.back());
    }
    // One slot per plane size, recycled from frame to frame.
    EXPECT_EQ(ring->counts().slots_created, 2u);
}

TEST_F(StagingRig, StagedFullHdPlaneReadsBackAsAQueueWrite) {
    const auto frame = hap1_payload(1920, 1080, 1);
    ring->stage_payload(frame);
    ASSERT_EQ(ring->counts().staged, 1u);

    const QByteArray staged = write_and_read(frame);
    // The same size and seed give the same bytes, but this payload was not staged, so it goes
    // through the queue and serves as the reference.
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
    // A different seed, so that bytes left in the recycled slot from the first frame cannot pass
    // for this one.
    const auto next = hap1_payload(1920, 1080, 2);
    ring->stage_payload(next);
    EXPECT_EQ(ring->counts().slots_created, 1u);
    const QByteArray second = write_and_read(next);
    EXPECT_EQ(std::memcmp(second.constData(), next.planes[0].bytes.data(), size_t(second.size())),
              0);
}

TEST_F(StagingRig, UnalignedRowWidthFallsBackToAQueueWriteAndIsCounted) {
    // A row is 250 blocks of 8 bytes, 2000 in all, which the ring turns down; the 1920 wide plane
    // has rows of 3840 bytes and is accepted.
    const auto frame = hap1_payload(1000, 1000, 3);
    ring->stage_payload(frame);
    EXPECT_EQ(ring->counts().unaligned_rows, 1u);
    // The plane is refused before a slot is made for it.
    EXPECT_EQ(ring->slot_count(), 0u);
    const QByteArray read = write_and_read(frame);
    ASSERT_EQ(read.size(), qsizetype(frame.planes[0].bytes.size()));
    EXPECT_EQ(std::memcmp(read.constData(), frame.planes[0].bytes.data(), size_t(read.size())), 0);
}

TEST_F(StagingRig, ABatchTakesSixteenPlanesAndRefusesTheSeventeenth) {
    std::vector<hap::HapTexturePayload> frames;
    std::vector<std::unique_ptr<QRhiTexture>> textures;
    vulkan::StagedCopyBatch batch(buffers.get());
    // Shares the native buffers with the first ring and supplies the seventeenth plane, so the
    // refusal below comes from the batch and not from a full ring.
    media::gpu::HapStagingService second_ring(buffers);  // one ring holds 16 slots at most
    for (uint32_t i = 0; i < 17; ++i) {
        frames.push_back(hap1_payload(256, 256, i));
        (i < 16 ? *ring : second_ring).stage_payload(frames.back());
        textures.emplace_back(rig.rhi()->newTexture(QRhiTexture::BC1, QSize(256, 256)));
        ASSERT_TRUE(textures.back()->create());
        auto plane = media::gpu::take_plane(frames.back().staged, 0);
        ASSERT_TRUE(plane);
        // Planes 0 to 15 are accepted and plane 16 is refused, which leaves the batch at sixteen.
        EXPECT_EQ(batch.copy(std::move(*plane), textures.back().get()), i < 16) << i;
    }
    EXPECT_EQ(batch.size(), 16u);
    EXPECT_TRUE(rig.frame([&](QRhiCommandBuffer* cb) { batch.record(cb); }));
    // The recorded copies read from the slots, so the GPU must be done before the payloads are
    // dropped and idle slots released.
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
    vulkan::StagedCopyBatch batch(buffers.get());
    EXPECT_TRUE(rig.frame([&](QRhiCommandBuffer* cb) {
        UploadContext ctx(rig.rhi(), rig.caps());
        // The batch has to be attached before the uploads, since upload_hap looks for it through
        // the context.
        ctx.set_staged_copies(&batch);
        for (auto* p : {&aligned, &narrow}) {
            // Distinct source ids keep the two payloads in separate slots, so both come out as
            // Created.
            const ShaderImageKey key = hap_key(*p, p == &aligned ? 100 : 101);
            EXPECT_EQ(upload_hap(ctx, cache, program::program_texture_slot_key(key), *p, key),
                      ProgramTexturePrepareOutcome::Created);
        }
        // Just the aligned plane is in the batch; the narrow one was not staged and went by queue.
        EXPECT_EQ(batch.size(), 1u);
        // Submitting records the staged copies too, which empties the batch.
        ctx.submit(cb);
        EXPECT_EQ(batch.size(), 0u);
    }));
    buffers->gpu_idle();
    // No reclaim has run since the copy, so the slot is still Retired even though the GPU is idle.
    EXPECT_EQ(ring->slots_for_test().at(0).second, media::gpu::SlotState::Retired);
}

}  // namespace
}  // namespace vantrel::render::gpu
