// GPU-resident frames on a device that cannot import them (lavapipe): the
// layer keeps its previous picture from the same source while the import keeps
// failing, draws nothing when there is none, and the live input learns that
// its import is being retried.
#include "render/gpu/gpu_source_import.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "render/gpu/testing/gpu_rig.h"

namespace vantrel::render::gpu {
namespace {

namespace video = media::video;
using O = ProgramTexturePrepareOutcome;

program::UiGpuFrameSource xr24_source(uint32_t w, uint32_t h, uint64_t source_id) {
    base::UniqueFd fd(::memfd_create("vantrel-gpu-source-test", MFD_CLOEXEC));
    EXPECT_EQ(::ftruncate(fd.get(), off_t(w) * h * 4), 0);
    video::DmabufFrameDescriptor d;
    d.width = w;
    d.height = h;
    d.fourcc = video::fourcc_code('X', 'R', '2', '4');
    d.validated_layout = video::DmabufValidatedLayout::Known;
    d.planes.push_back({std::make_shared<const base::UniqueFd>(std::move(fd)), 0, w * 4});
    auto frame = video::GpuResidentFrame::create(7, base::Duration::from_millis(0), std::move(d));
    frame.set_source_id(source_id);
    return program::UiGpuFrameSource::from_gpu_frame(frame, video::VideoOrientation::Upright);
}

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
        ASSERT_EQ(upload_rgba(ctx, cache, slot, {pixels, 16, 8, 0}, key_for(41, 16, 8, 0x20), 1, 1,
                              {}),
                  O::Created);
        EXPECT_EQ(importer.prepare(ctx, cache, slot, source, key), O::RetainedPrior);
        EXPECT_NE(cache.get_mut(slot), nullptr);

        // A picture from another source in the slot is not kept.
        EXPECT_EQ(importer.prepare(ctx, cache, slot, xr24_source(16, 8, 42), key_for(42, 16, 8, 0x30)),
                  O::Unavailable);
        EXPECT_EQ(cache.get_mut(slot), nullptr);
        ctx.submit(cb);
    }));
    EXPECT_EQ(importer.cached_imports(), 0u);
}

}  // namespace
}  // namespace vantrel::render::gpu
