// GPU-resident frames on a device that cannot import them (lavapipe): the
// layer keeps its previous picture from the same source while the import keeps
// failing, draws nothing when there is none, and the live input learns that
// its import is being retried.
#include "render/gpu/gpu_source_import.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <QColor>
#include <QImage>

#include <fcntl.h>

#include <chrono>
#include <thread>

#include "base/perf/log_capture_for_test.h"
#include "render/gpu/testing/gpu_rig.h"
#include "render/gpu/testing/program_frames.h"

namespace vantrel::render::gpu {
namespace {

namespace video = media::video;
using O = ProgramTexturePrepareOutcome;
using testing::xr24_source;

// Builds the image key of one frame. Source id and size stay fixed while a test varies data, and
// data tells one frame from the next: the same value again is answered with Reused, a new one asks
// for a new import or copy. The slot key does not change with data, so successive frames of a
// source land in one slot.
ShaderImageKey key_for(uint64_t source_id, uint32_t w, uint32_t h, uintptr_t data) {
    ShaderImageKey k;
    k.source_id = source_id;
    k.width = w;
    k.height = h;
    k.data_ptr = data;
    return k;
}

TEST(GpuSourceImport, UnimportableFramesKeepTheSameSourcesPriorPicture) {
    testing::GpuRig rig;
    if (!rig.ok() || rig.caps().backend != GpuBackend::Vulkan) GTEST_SKIP() << "needs Vulkan";
    GpuSourceImporter importer(rig.rhi(), rig.device().vulkan_instance(), rig.caps());
    // The outcomes below are those of a failing import, so a device that can import has to skip
    // them.
    if (importer.can_import()) GTEST_SKIP() << "this device imports DMA-BUF frames";
    GpuTextureCache cache;
    const auto source = xr24_source(16, 8, 41);
    const auto key = key_for(41, 16, 8, 0x10);
    const auto slot = program::program_texture_slot_key(key);

    ASSERT_TRUE(rig.frame([&](QRhiCommandBuffer* cb) {
        UploadContext ctx(rig.rhi(), rig.caps());
        // Nothing to keep yet: the layer draws nothing and the input is retrying.
        EXPECT_EQ(importer.prepare(ctx, cache, slot, source, key), O::Unavailable);
        EXPECT_TRUE(source.import_feedback.import_in_progress());
        EXPECT_EQ(cache.get_mut(slot), nullptr);

        // A picture of the same source and size stays while imports fail.
        const std::vector<uint8_t> pixels(16 * 8 * 4, 0x80);
        // Fills the slot by the ordinary upload path with 16 * 8 * 4 = 512 bytes. Its key carries
        // data 0x20 while the failing frame has 0x10, so the next result shows retention by source
        // and size, not reuse of an identical frame.
        ASSERT_EQ(
            upload_rgba(ctx, cache, slot, {pixels, 16, 8, 0}, key_for(41, 16, 8, 0x20), 1, 1, {}),
            O::Created);
        EXPECT_EQ(importer.prepare(ctx, cache, slot, source, key), O::RetainedPrior);
        EXPECT_NE(cache.get_mut(slot), nullptr);

        // A picture from another source in the slot is not kept.
        EXPECT_EQ(
            importer.prepare(ctx, cache, slot, xr24_source(16, 8, 42), key_for(42, 16, 8, 0x30)),
            O::Unavailable);
        // The slot passed in is still that of source 41 while the frame and key name source 42, so
        // the importer has to clear the old entry, not merely decline to draw it.
        EXPECT_EQ(cache.get_mut(slot), nullptr);
        ctx.submit(cb);
    }));
    // The three failed attempts leave no entry in the importer's own cache.
    EXPECT_EQ(importer.cached_imports(), 0u);
}

// The direct-sample mode on a device that cannot import (lavapipe, as any
// device without the DMA-BUF extensions): refused once, at start, with the
// reason, and imports go the copy road (here: failing, retrying).
TEST(GpuSourceImport, DirectSampleIsRefusedAtStartWhereTheDeviceCannotImport) {
    testing::GpuRig rig;
    if (!rig.ok() || rig.caps().backend != GpuBackend::Vulkan) GTEST_SKIP() << "needs Vulkan";
    base::perf::testing::LogCapture logs;
    // The capture must be in place before the importer is built, because the refusal is logged
    // during construction.
    base::perf::testing::ScopedLogCapture scoped(logs);
    GpuSourceImporter importer(rig.rhi(), rig.device().vulkan_instance(), rig.caps(),
                               {.direct_sample = true});
    if (importer.can_import()) GTEST_SKIP() << "this device imports DMA-BUF frames";
    // direct_sample() answers the mode in force, not the one requested in the options.
    EXPECT_FALSE(importer.direct_sample());
    const auto said = logs.messages("vantrel_render::iced_control_preview_shader::gpu_import");
    // This check is fatal because said[0] is read next.
    ASSERT_EQ(said.size(), 1u);
    EXPECT_TRUE(
        said[0].starts_with("DMA-BUF direct-sample proof refused: this GPU device cannot "
                            "import DMA-BUF frames ("))
        << said[0];
    GpuTextureCache cache;
    const auto source = xr24_source(16, 8, 51);
    const auto key = key_for(51, 16, 8, 0x10);
    ASSERT_TRUE(rig.frame([&](QRhiCommandBuffer* cb) {
        UploadContext ctx(rig.rhi(), rig.caps());
        EXPECT_EQ(importer.prepare(ctx, cache, program::program_texture_slot_key(key), source, key),
                  O::Unavailable);
        ctx.submit(cb);
    }));
    EXPECT_TRUE(source.import_feedback.import_in_progress());
}

// Where the device imports (its import stood in for by a texture of our own):
// the direct-sample mode binds the import itself, through its linear format,
// and a new frame binds again with no copy; the copy mode copies into the
// layer's own sRGB-viewed texture. The readback probe reads the first import
// once the frame completed, and only once per process.
TEST(GpuSourceImport, DirectSampleBindsTheImportAndTheCopyModeCopiesIt) {
    testing::GpuRig rig;
    if (!rig.ok() || rig.caps().backend != GpuBackend::Vulkan) GTEST_SKIP() << "needs Vulkan";
    // Every import call below returns this texture. The test keeps ownership and declares it ahead
    // of the importers and caches that hold its raw pointer. It is a transfer source so that the
    // copy and the readback probe can read it, and it has no sRGB flag, which the linear view
    // check relies on.
    std::unique_ptr<QRhiTexture> import(rig.rhi()->newTexture(QRhiTexture::BGRA8, QSize(16, 8), 1,
                                                              QRhiTexture::UsedAsTransferSource));
    ASSERT_TRUE(import->create());
    QImage picture(16, 8, QImage::Format_RGBA8888);
    // These four bytes decide the probe message checked at the end. Read as a little-endian word,
    // 10, 20, 30, 255 is 0xff1e140a, or 4280161290, and since none of them is zero all 16 * 8 * 4
    // = 512 bytes count as nonzero.
    picture.fill(QColor(10, 20, 30, 255));
    // The upload gets a frame of its own, so the pixels are in place before the first import is
    // copied or probed.
    ASSERT_TRUE(rig.frame([&](QRhiCommandBuffer* cb) {
        auto* batch = rig.rhi()->nextResourceUpdateBatch();
        batch->uploadTexture(import.get(), picture);
        cb->resourceUpdate(batch);
    }));
    base::perf::testing::LogCapture logs;
    // One capture spans both modes, since the message counts at the end are totals over the two
    // importers.
    base::perf::testing::ScopedLogCapture scoped(logs);
    struct Mode {
        const char* name;
        bool direct;
        // Expected outcomes of three prepares in a row: a first frame, the same frame again, and a
        // new frame of the same source.
        O first, again, next;
        bool binds_import;
    };
    const Mode modes[] = {
        {"direct sample", true, O::DirectImport, O::Reused, O::DirectImport, true},
        {"copy", false, O::Created, O::Reused, O::Written, false}};
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        int imports = 0;
        GpuSourceImporter importer(
            rig.rhi(), rig.device().vulkan_instance(), rig.caps(),
            {.direct_sample = m.direct, .readback_probe = true},
            [&](const video::DmabufFrameDescriptor&) -> base::Result<QRhiTexture*> {
                // Counted per request, although the same texture comes back, so the total shows
                // how often the importer asked for an import.
                ++imports;
                return import.get();
            });
        EXPECT_EQ(importer.direct_sample(), m.direct);
        GpuTextureCache cache;
        const auto source = xr24_source(16, 8, 61);
        const auto slot = program::program_texture_slot_key(key_for(61, 16, 8, 0x10));
        std::vector<O> outcomes;
        for (uintptr_t data : {0x10, 0x10, 0x20}) {
            // Each prepare runs in its own frame, which also gives the probe a completed frame to
            // read after.
            ASSERT_TRUE(rig.frame([&](QRhiCommandBuffer* cb) {
                UploadContext ctx(rig.rhi(), rig.caps());
                outcomes.push_back(
                    importer.prepare(ctx, cache, slot, source, key_for(61, 16, 8, data)));
                ctx.submit(cb);
            }));
        }
        EXPECT_EQ(outcomes, (std::vector<O>{m.first, m.again, m.next}));
        const GpuCacheEntry* entry = cache.get_mut(slot);
        ASSERT_NE(entry, nullptr);
        // Pointer identity separates the modes: a direct entry holds the imported texture itself,
        // a copy entry a texture of the layer's own.
        EXPECT_EQ(entry->primary.get() == import.get(), m.binds_import);
        if (m.binds_import) {
            EXPECT_FALSE(entry->primary.get()->flags() & QRhiTexture::sRGB) << "a linear view";
            // The bound texture belongs to the import side, so the cache must not offer it for
            // reuse as a texture of its own.
            EXPECT_FALSE(entry->recyclable);
        }
        // Direct mode asks on all three prepares, the Reused one included. Copy mode asks for data
        // 0x10 and 0x20 and answers the repeated 0x10 from the slot, which makes two.
        EXPECT_EQ(imports, m.direct ? 3 : 2) << "a bound import is looked up again each frame";
    }
    const auto probe = logs.messages("vantrel_render::iced_external_image_import");
    // Both importers requested the probe, yet one message is expected. The limit is per process,
    // so a test that ran the probe earlier in the same process would use up that message and this
    // check would find none.
    ASSERT_EQ(probe.size(), 1u) << "once per process";
    EXPECT_EQ(probe[0],
              "Import readback probe: 16x8 nonzero_bytes=512/512 center_texel=Some(4280161290)");
    const auto mode = logs.messages("vantrel_render::iced_control_preview_shader::gpu_import");
    // Only the direct importer announces its mode; the copy importer adds nothing under this log
    // target.
    ASSERT_EQ(mode.size(), 1u);
    EXPECT_TRUE(mode[0].starts_with("DMA-BUF direct-sample proof enabled; "));
}

// One NV12 (or P010) decoder buffer in a memfd, as a layer's GPU source.
struct YuvBuffer {
    // Shared by both planes and by every descriptor made from this buffer, so the descriptor
    // closes with its last user, even after the YuvBuffer itself is gone.
    std::shared_ptr<const base::UniqueFd> fd;
    uint32_t width, height;
    bool p010 = false;
    static YuvBuffer make(uint32_t w, uint32_t h, bool p010 = false) {
        // P010 stores two bytes per sample, NV12 one, so a 64 pixel row takes 128 or 64 bytes.
        const uint32_t stride = p010 ? w * 2 : w;
        base::UniqueFd fd(::memfd_create("vantrel-yuv-source-test", MFD_CLOEXEC));
        // Two full planes are reserved, more than the half-height chroma needs: 64x32 NV12 gets
        // 4096 bytes and uses 2048 + 1024. A failed memfd_create is caught here too, since
        // ftruncate then fails on the bad descriptor.
        EXPECT_EQ(::ftruncate(fd.get(), off_t(stride) * h * 2), 0);
        return {std::make_shared<const base::UniqueFd>(std::move(fd)), w, h, p010};
    }
    video::DmabufFrameDescriptor descriptor() const {
        const uint32_t stride = p010 ? width * 2 : width;
        video::DmabufFrameDescriptor d;
        d.width = width;
        d.height = height;
        d.fourcc = p010 ? video::DRM_FORMAT_P010_CODE : video::DRM_FORMAT_NV12_CODE;
        d.modifier = 7;
        d.validated_layout = video::DmabufValidatedLayout::Known;
        // Both planes lie in one allocation, chroma directly after luma: for 64x32 NV12 the
        // offsets are 0 and 2048. The cast makes the offset a 64-bit product.
        d.planes = {{fd, 0, stride}, {fd, uint64_t(stride) * height, stride}};
        // A value must be present for the frame to take the two-plane road; RefusalsNameTheirCause
        // resets it and gets the single-plane refusal instead.
        d.yuv_color = video::YuvSamplingMode{};
        return d;
    }
};

// Wraps a descriptor as a layer's source. The feedback assigned to the source shares its state
// with the caller's object, which is how tests read the result of an import from their own
// variable. Without the argument the source starts with fresh feedback.
program::UiGpuFrameSource gpu_source(video::DmabufFrameDescriptor d, uint64_t source_id,
                                     const video::DmabufImportFeedback& feedback = {}) {
    auto frame = video::GpuResidentFrame::create(7, base::Duration::from_millis(0), std::move(d));
    frame.set_source_id(source_id);
    auto s = program::UiGpuFrameSource::from_gpu_frame(frame, video::VideoOrientation::Upright);
    s.import_feedback = feedback;
    return s;
}

// The YUV road over real plane textures, with the Vulkan import and the
// native copy stood in for (lavapipe has neither): what is imported, what is
// copied, what the layer shows while imports are pending or failing, and how
// long the borrowed buffers live.
class YuvRoad : public ::testing::Test {
  protected:
    void SetUp() override {
        rig_ = std::make_unique<testing::GpuRig>();
        // A skip returns from SetUp with importer_ still null; TearDown runs all the same, and
        // resetting a null pointer does nothing.
        if (!rig_->ok() || rig_->caps().backend != GpuBackend::Vulkan)
            GTEST_SKIP() << "needs Vulkan";
        importer_ = std::make_unique<GpuSourceImporter>(
            rig_->rhi(), rig_->device().vulkan_instance(), rig_->caps());
        importer_->set_yuv_importer([this](const video::DmabufFrameDescriptor&)
                                        -> base::Result<std::shared_ptr<YuvImport>> {
            // Counted before the error is considered, so failed attempts show up in imports_ as
            // well. The empty YuvImport returned on success is enough because the copier below
            // does not look at it.
            ++imports_;
            if (import_error_) return std::unexpected(base::Error(*import_error_));
            return std::make_shared<YuvImport>();
        });
        // Writes a flat luma value, as a copy of a flat plane would.
        importer_->set_yuv_copier([this](QRhiCommandBuffer* cb, const YuvImport&,
                                         const YuvCopyTargets& t, bool) {
            ++copies_;
            const QSize size = t.luma->pixelSize();
            QByteArray flat(size.width() * size.height(), char(luma_));
            QRhiResourceUpdateBatch* b = rig_->rhi()->nextResourceUpdateBatch();
            // Only the luma plane is written, at its base level. The chroma contents stay
            // undefined, which is why the pixel check reads luma alone.
            b->uploadTexture(t.luma, QRhiTextureUploadDescription(
                                         {0, 0, QRhiTextureSubresourceUploadDescription(flat)}));
            cb->resourceUpdate(b);
        });
    }
    void TearDown() override {
        // The importer and the cache hold resources made with the rig's QRhi, so they have to go
        // before the rig does.
        importer_.reset();
        cache_.reset();
        rig_.reset();
    }
    // One frame with one prepare; answers its outcome.
    O prepare(const program::UiGpuFrameSource& source, const ShaderImageKey& key,
              const DeviceCapabilities* caps = nullptr) {
        // Stays Unavailable if the frame callback does not run; the expectation around the frame
        // reports that case.
        O out = O::Unavailable;
        // The importer counts frames through this call to decide when borrowed buffers can be let
        // go, so it comes ahead of the frame's prepare.
        importer_->frame_begun();
        EXPECT_TRUE(rig_->frame([&](QRhiCommandBuffer* cb) {
            // A test can pass altered capabilities to make the device look less able than it is,
            // without touching the rig.
            UploadContext ctx(rig_->rhi(), caps ? *caps : rig_->caps());
            // The function in the options returns the level count it is given, so the counts
            // checked in PlaneSizesFollowTheFrame are not capped by the fixture.
            out = importer_->prepare(ctx, *cache_, program::program_texture_slot_key(key), source,
                                     key,
                                     {false, [](int levels) { return uint32_t(levels); },
                                      &rig_->pipeline().layer_mips()});
            ctx.submit(cb);
        }));
        return out;
    }
    QByteArray read_luma(const ShaderImageKey& key) {
        // The slot must already hold a picture: the entry is used without a null check.
        const auto* e = cache_->get(program::program_texture_slot_key(key));
        QRhiReadbackResult result;
        rig_->frame([&](QRhiCommandBuffer* cb) {
            QRhiResourceUpdateBatch* rb = rig_->rhi()->nextResourceUpdateBatch();
            rb->readBackTexture(QRhiReadbackDescription(e->primary.get()), &result);
            cb->resourceUpdate(rb);
        });
        // The readback is delivered asynchronously into result, a local, so the GPU work has to
        // finish before the data is returned.
        rig_->rhi()->finish();
        return result.data;
    }

    // Declared first and therefore destroyed last, the same order TearDown keeps by hand.
    std::unique_ptr<testing::GpuRig> rig_;
    std::unique_ptr<GpuTextureCache> cache_ = std::make_unique<GpuTextureCache>();
    std::unique_ptr<GpuSourceImporter> importer_;
    int imports_ = 0;
    int copies_ = 0;
    uint8_t luma_ = 0x5a;
    // While set, each call of the import hook fails with this text; reset it to let imports
    // succeed again.
    std::optional<std::string> import_error_;
};

TEST_F(YuvRoad, ImportsEachDecoderBufferOnceAndCopiesEachNewFrame) {
    const auto a = YuvBuffer::make(64, 32);
    const auto src = gpu_source(a.descriptor(), 51);
    EXPECT_EQ(prepare(src, key_for(51, 64, 32, 0x10)), O::Created);
    EXPECT_EQ(imports_, 1);
    EXPECT_EQ(copies_, 1);
    // The luma plane is 64 * 32 = 2048 single-byte texels, all holding luma_.
    EXPECT_EQ(read_luma(key_for(51, 64, 32, 0x10)), QByteArray(64 * 32, char(0x5a)))
        << "the copy lands in the slot's luma plane";
    EXPECT_TRUE(src.import_feedback.failure_after(0) == std::nullopt);

    // The same frame again costs nothing.
    EXPECT_EQ(prepare(src, key_for(51, 64, 32, 0x10)), O::Reused);
    EXPECT_EQ(copies_, 1);

    // A decoder cycling through four buffers is imported four times in all.
    std::vector<YuvBuffer> buffers{a, YuvBuffer::make(64, 32), YuvBuffer::make(64, 32),
                                   YuvBuffer::make(64, 32)};
    // Incremented for every prepare below, so each one counts as a new frame even when its decoder
    // buffer has been seen before.
    uintptr_t data = 0x100;
    for (int round = 0; round < 3; ++round) {
        for (const auto& b : buffers) {
            // The descriptor is built anew each time around the same shared fd, so a buffer has to
            // be recognised by what it refers to and not by the descriptor object.
            EXPECT_EQ(prepare(gpu_source(b.descriptor(), 51), key_for(51, 64, 32, ++data)),
                      O::Written);
        }
    }
    // Buffer a was imported at the top and the other three in the first round; rounds two and
    // three add none. Copies are the first frame plus 3 * 4 = 12 more.
    EXPECT_EQ(imports_, 4);
    EXPECT_EQ(copies_, 13);
    // One record for source 51 holds all four buffers. The check is fatal because begin() is
    // dereferenced next.
    ASSERT_EQ(cache_->yuv_imports().size(), 1u);
    EXPECT_EQ(cache_->yuv_imports().begin()->second->buffers.size(), 4u);

    // The source's imports go with the last slot that showed it.
    cache_->discard(program::program_texture_slot_key(key_for(51, 64, 32, data)));
    EXPECT_TRUE(cache_->yuv_imports().empty());
}

TEST_F(YuvRoad, PlaneSizesFollowTheFrame) {
    struct Case {
        uint32_t w, h;
        bool p010;
        QSize uv;
        int levels;
    };
    // Odd sizes round down for chroma: 1921x1081 gives 960x540, while luma keeps the full odd
    // size. The small frame stays at one level; the large ones get five.
    const Case cases[] = {{1921, 1081, false, {960, 540}, 5},
                          {64, 32, false, {32, 16}, 1},
                          {1920, 1080, true, {960, 540}, 5}};
    uint64_t id = 60;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        if (c.p010 && !rig_->caps().r16_textures) continue;
        // A new source id per case gives each its own slot, so the outcome is Created and not
        // Written over an earlier picture. The id is advanced here, before the next statement
        // reads it.
        const auto key = key_for(++id, c.w, c.h, 0x10);
        ASSERT_EQ(prepare(gpu_source(YuvBuffer::make(c.w, c.h, c.p010).descriptor(), id), key),
                  O::Created);
        const auto* e = cache_->get(program::program_texture_slot_key(key));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->primary.get()->pixelSize(), QSize(int(c.w), int(c.h)));
        EXPECT_EQ(e->secondary->get()->pixelSize(), c.uv);
        EXPECT_EQ(e->primary.get()->format(), c.p010 ? QRhiTexture::R16 : QRhiTexture::R8);
        EXPECT_EQ(e->secondary->get()->format(), c.p010 ? QRhiTexture::RG16 : QRhiTexture::RG8);
        EXPECT_EQ(int(e->mip_level_count), c.levels);
        EXPECT_EQ(e->recyclable, c.levels > 1) << "one-level planes are copy targets only";
    }
}

TEST_F(YuvRoad, P010WithoutSixteenBitPlanesDrawsNothingAndCountsNoFailure) {
    DeviceCapabilities caps = rig_->caps();
    caps.r16_textures = false;
    const auto src = gpu_source(YuvBuffer::make(64, 32, true).descriptor(), 70);
    // The frame is turned down for its format before the import hook is reached, hence no import
    // counted. Feedback is not marked as retrying either, unlike after a failed import.
    EXPECT_EQ(prepare(src, key_for(70, 64, 32, 0x10), &caps), O::Unavailable);
    EXPECT_EQ(imports_, 0);
    EXPECT_FALSE(src.import_feedback.import_in_progress());
}

// What the layer shows when a frame cannot be copied, first with nothing
// drawn before, then with a previous picture of the same source.
TEST_F(YuvRoad, PendingRetiredAndFailingFramesKeepTheSourcesPreviousPicture) {
    // The read end of an empty pipe serves as a fence that has not signalled: nothing is ever
    // written to it.
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    auto fence = std::make_shared<const base::UniqueFd>(pipe_fds[0]);
    // Kept open for the whole test, because closing the write end would raise a hangup on the read
    // end and the fence would no longer look pending.
    base::UniqueFd writer(pipe_fds[1]);
    auto counts = std::make_shared<video::LeaseCounts>();
    // publish() is not called on this lease, so it gives no read tickets; the ticket test further
    // down publishes its lease and gets one.
    const video::ProducerLease unpublished(counts, std::make_shared<int>(1));

    struct Case {
        const char* name;
        // Turns a good descriptor into the one that cannot be copied.
        std::function<video::DmabufFrameDescriptor(video::DmabufFrameDescriptor)> frame;
        std::optional<std::string> import_error;
        // Whether the input should see a retry in progress after the first attempt. A retired
        // producer is the one case where it should not.
        bool retrying;
    };
    const std::vector<Case> cases = {
        {"acquire fence pending",
         [&](video::DmabufFrameDescriptor d) { return std::move(d).with_acquire_fence(fence); },
         std::nullopt, true},
        {"producer retired",
         [&](video::DmabufFrameDescriptor d) {
             return std::move(d).with_producer_lease(unpublished);
         },
         std::nullopt, false},
        // Another buffer of the source, whose import fails.
        {"import fails",
         [](video::DmabufFrameDescriptor) { return YuvBuffer::make(64, 32).descriptor(); },
         "no importable retained-device memory type for dma-buf", true},
        {"one plane",
         [](video::DmabufFrameDescriptor d) {
             // The import hook would succeed in this case, so the refusal has to come from the
             // missing chroma plane.
             d.planes.pop_back();
             return d;
         },
         std::nullopt, true},
    };
    uint64_t id = 80;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sources run from 81 to 84, one per case, so no picture or failure state carries over
        // from the case before.
        ++id;
        const auto buffer = YuvBuffer::make(64, 32);
        video::DmabufImportFeedback feedback;
        const auto bad = gpu_source(c.frame(buffer.descriptor()), id, feedback);
        // Nothing to keep yet.
        import_error_ = c.import_error;
        EXPECT_EQ(prepare(bad, key_for(id, 64, 32, 0x10)), O::Unavailable);
        EXPECT_EQ(feedback.import_in_progress(), c.retrying);
        EXPECT_EQ(cache_->get(program::program_texture_slot_key(key_for(id, 64, 32, 0x10))),
                  nullptr);

        // A picture of the same source stays; one of another source does not.
        import_error_.reset();
        // Imports the good buffer and draws it. The failing import case therefore uses a different
        // buffer, since this one is now known to the importer and would not need the hook again.
        ASSERT_EQ(prepare(gpu_source(buffer.descriptor(), id), key_for(id, 64, 32, 0x20)),
                  O::Created);
        const int copies = copies_;
        import_error_ = c.import_error;
        EXPECT_EQ(prepare(bad, key_for(id, 64, 32, 0x30)), O::RetainedPrior);
        // Keeping the previous picture costs no copy.
        EXPECT_EQ(copies_, copies);
        EXPECT_NE(cache_->get(program::program_texture_slot_key(key_for(id, 64, 32, 0x30))),
                  nullptr);
        // The key used below still names id, and only the frame's own source id differs, 181
        // against 81 in the first case. That alone must stop the old picture from being kept.
        const auto other = gpu_source(c.frame(YuvBuffer::make(64, 32).descriptor()), id + 100);
        // Same slot key, another source: the slot is emptied.
        auto other_key = key_for(id, 64, 32, 0x40);
        EXPECT_EQ(prepare(other, other_key), O::Unavailable);
    }
    EXPECT_EQ(counts->reads.load(), 0u) << "a retired producer gives no read ticket";
}

// The real road, import and all, on a device without the import extensions:
// each refusal is the first failure of its source, logged with its words.
TEST(YuvRoadOnLavapipe, RefusalsNameTheirCause) {
    testing::GpuRig rig;
    if (!rig.ok() || rig.caps().backend != GpuBackend::Vulkan) GTEST_SKIP() << "needs Vulkan";
    GpuSourceImporter importer(rig.rhi(), rig.device().vulkan_instance(), rig.caps());
    if (importer.can_import()) GTEST_SKIP() << "this device imports DMA-BUF frames";
    const auto nv12 = YuvBuffer::make(64, 32).descriptor();
    struct Case {
        const char* name;
        video::DmabufFrameDescriptor frame;
        std::string words;
    };
    std::vector<Case> cases;
    cases.push_back({"one shared allocation", nv12,
                     "the retained Vulkan device cannot import DMA-BUF frames: missing "});
    // The chroma plane moves to an allocation of its own, so it starts at offset 0. The shared fd
    // stays open after the temporary buffer is gone.
    auto separate = nv12;
    separate.planes[1].fd = YuvBuffer::make(64, 32).fd;
    separate.planes[1].offset = 0;
    separate.plane_memory_topology = video::DmabufPlaneMemoryTopology::MultipleObjects;
    cases.push_back(
        {"separate allocations", separate,
         "direct sampling requires one shared DMA-BUF allocation, got SeparateAllocations"});
    auto three = nv12;
    // Repeats the chroma plane, so the plane count is the one thing wrong with the frame.
    three.planes.push_back(three.planes[1]);
    cases.push_back({"three planes", three, "a YUV frame names 3 planes, not two"});
    auto colourless = nv12;
    colourless.yuv_color.reset();
    cases.push_back({"no YUV colour", colourless,
                     "DMA-BUF fourcc NV12 is not a single-plane colour format; NV12 imports for "
                     "direct plane sampling"});
    GpuTextureCache cache;
    uint64_t id = 200;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        base::perf::testing::LogCapture capture;
        // The log sink is installed as a pointer to a local, so it is removed again after the
        // frame, before capture goes out of scope.
        base::log::install(&capture);
        video::DmabufImportFeedback feedback;
        // Ids 201 to 204 make each refusal the first failure of its source, which is what earns it
        // a warning. The descriptor is moved out of the case, but its words are still needed
        // below.
        const auto source = gpu_source(std::move(c.frame), ++id, feedback);
        const auto key = key_for(id, 64, 32, 0x10);
        // Starts at a value the test does not expect, so a callback that did not run cannot pass
        // for a refusal.
        O out = O::Created;
        ASSERT_TRUE(rig.frame([&](QRhiCommandBuffer* cb) {
            UploadContext ctx(rig.rhi(), rig.caps());
            out = importer.prepare(ctx, cache, program::program_texture_slot_key(key), source, key);
            ctx.submit(cb);
        }));
        base::log::install(nullptr);
        EXPECT_EQ(out, O::Unavailable);
        EXPECT_TRUE(feedback.import_in_progress());
        std::string warned;
        for (const auto& l : capture.lines()) {
            if (l.message.starts_with("GPU-resident program texture import failed"))
                warned = l.message;
        }
        EXPECT_NE(warned.find("retaining compatible prior content for 1s: " + c.words),
                  std::string::npos)
            << warned;
    }
    EXPECT_TRUE(cache.yuv_imports().empty());
}

// A second of failures ends the grace: the persistent failure reaches the
// input once and the previous picture goes; a later success starts afresh.
TEST_F(YuvRoad, FailuresPastTheGraceDropThePictureAndReportOnce) {
    base::perf::testing::LogCapture capture(base::log::Level::Warn);
    base::log::install(&capture);
    video::DmabufImportFeedback feedback;
    const auto good = YuvBuffer::make(64, 32);
    ASSERT_EQ(prepare(gpu_source(good.descriptor(), 95, feedback), key_for(95, 64, 32, 0x10)),
              O::Created);
    import_error_ = "no importable retained-device memory type for dma-buf";
    // Every call brings a new buffer, which forces a new import attempt; the good buffer is
    // already imported and would not fail.
    auto failing = [&](uintptr_t data) {
        return prepare(gpu_source(YuvBuffer::make(64, 32).descriptor(), 95, feedback),
                       key_for(95, 64, 32, data));
    };
    EXPECT_EQ(failing(0x20), O::RetainedPrior);
    EXPECT_EQ(failing(0x21), O::RetainedPrior);
    EXPECT_FALSE(feedback.failure_after(0));
    // The grace is one second of real time counted from the first failure of the run, so 1050 ms
    // passes it with a small margin.
    std::this_thread::sleep_for(std::chrono::milliseconds(1050));
    EXPECT_EQ(failing(0x22), O::Unavailable);
    const auto failure = feedback.failure_after(0);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->second, "no importable retained-device memory type for dma-buf");
    // The run goes on with nothing left to show, and it must not report its error a second time.
    EXPECT_EQ(failing(0x23), O::Unavailable);
    import_error_.reset();
    // Created and not Written, because the slot was emptied when the grace ran out.
    EXPECT_EQ(prepare(gpu_source(good.descriptor(), 95, feedback), key_for(95, 64, 32, 0x30)),
              O::Created);
    import_error_ = "no importable retained-device memory type for dma-buf";
    EXPECT_EQ(failing(0x31), O::RetainedPrior) << "the success ended the run";
    base::log::install(nullptr);
    int warnings = 0, errors = 0;
    for (const auto& l : capture.lines()) {
        // The semicolon matters: it belongs to the message that opens a run. Five failures in two
        // runs (0x20 to 0x23, then 0x31) give two of these, and the first run alone lasts long
        // enough for the error.
        warnings += l.message.starts_with("GPU-resident program texture import failed;");
        errors +=
            l.message.starts_with("GPU-resident program texture import remained failed past 1s");
    }
    EXPECT_EQ(warnings, 2) << "one per run";
    EXPECT_EQ(errors, 1);
}

TEST_F(YuvRoad, ReadTicketsAndImportsLiveUntilTheFramesThatCopiedThemCompleted) {
    auto counts = std::make_shared<video::LeaseCounts>();
    video::ProducerLease lease(counts, std::make_shared<int>(1));
    // Without publishing, the lease would refuse the read ticket and the frame would not be
    // copied.
    lease.publish();
    const auto buffer = YuvBuffer::make(64, 32);
    auto src = gpu_source(buffer.descriptor().with_producer_lease(lease), 90);
    ASSERT_EQ(prepare(src, key_for(90, 64, 32, 0x10)), O::Created);
    EXPECT_EQ(counts->reads.load(), 1u) << "the copy holds the producer's buffer";
    EXPECT_EQ(importer_->retiring(), 1u);
    // With two frames in flight the loop below announces three. No real frame is needed, since the
    // importer releases by counting frame_begun calls.
    const int in_flight = std::max(1, rig_->rhi()->resourceLimit(QRhi::FramesInFlight));
    for (int i = 0; i < in_flight + 1; ++i) importer_->frame_begun();
    EXPECT_EQ(counts->reads.load(), 0u);
    EXPECT_EQ(importer_->retiring(), 0u);
}

}  // namespace
}  // namespace vantrel::render::gpu
