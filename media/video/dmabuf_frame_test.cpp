#include "media/video/dmabuf_frame.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "media/video/frame.h"

namespace vantrel::media::video {
namespace {

std::shared_ptr<const base::UniqueFd> fd_of(const char* path) {
    return std::make_shared<const base::UniqueFd>(::open(path, O_RDONLY | O_CLOEXEC));
}

TEST(DmabufFrame, Yuv420LayoutRules) {
    auto a = fd_of("/dev/null");
    auto b = fd_of("/dev/zero");
    struct Case {
        uint32_t fourcc, width, height;
        std::vector<DmabufPlane> planes;
        bool ok;
    } cases[] = {
        {DRM_FORMAT_NV12_CODE, 64, 64, {{a, 0, 64}, {a, 4096, 64}}, true},
        {DRM_FORMAT_NV12_CODE, 63, 63, {{a, 0, 63}, {a, 4096, 64}}, true},  // chroma rounds up
        {DRM_FORMAT_NV12_CODE, 63, 63, {{a, 0, 63}, {a, 4096, 62}}, false},
        {DRM_FORMAT_P010_CODE, 64, 64, {{a, 0, 128}, {a, 8193, 128}}, false},  // odd offset
        {DRM_FORMAT_P010_CODE, 64, 64, {{a, 0, 127}, {a, 8192, 128}}, false},
        {DRM_FORMAT_NV12_CODE, 64, 64, {{a, 0, 64}}, false},
        {DRM_FORMAT_NV12_CODE, 0, 64, {{a, 0, 64}, {a, 4096, 64}}, false},
        {DRM_FORMAT_NV12_CODE, 16385, 64, {{a, 0, 16385}, {a, 0, 16386}}, false},
        {DRM_FORMAT_NV12_CODE, 64, 64, {{a, 0x20000000, 64}, {a, 0, 64}}, false},  // past 512 MiB
    };
    for (const auto& c : cases) {
        auto d = DmabufFrameDescriptor::new_yuv420(c.fourcc, c.width, c.height, c.planes, 0,
                                                   std::nullopt);
        EXPECT_EQ(d.has_value(), c.ok) << c.width << " " << (d ? "" : d.error().message());
    }
    auto one = DmabufFrameDescriptor::new_yuv420(DRM_FORMAT_NV12_CODE, 64, 64,
                                                 {{a, 0, 64}, {a, 4096, 64}}, 0, std::nullopt);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->plane_memory_topology, DmabufPlaneMemoryTopology::SingleObject);
    EXPECT_EQ(one->plane_known_end(1), 4096u + 64 * 32);
    EXPECT_EQ(one->plane_known_end(2), std::nullopt);
    auto two = DmabufFrameDescriptor::new_yuv420(DRM_FORMAT_NV12_CODE, 64, 64,
                                                 {{a, 0, 64}, {b, 0, 64}}, 0, std::nullopt);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->plane_memory_topology, DmabufPlaneMemoryTopology::MultipleObjects);
    EXPECT_EQ(dmabuf_fourcc_label(DRM_FORMAT_P010_CODE), "P010");
    EXPECT_EQ(dmabuf_fourcc_label(fourcc_code('A', 'B', '2', '4')), "AB24");
    EXPECT_EQ(dmabuf_fourcc_label(1234), "UNKNOWN");

    auto frame = GpuResidentFrame::create(7, base::Duration::from_millis(5), std::move(*one));
    EXPECT_EQ(frame.source_id, 0u);
    EXPECT_EQ(frame.descriptor->width(), 64u);
    EXPECT_FALSE(frame.import_feedback.failure_after(0));
}

TEST(DmabufImportFeedback, FirstPersistentFailureIsKeptAndWakes) {
    int wakes = 0;
    auto feedback = DmabufImportFeedback::with_wake([&] { ++wakes; });
    auto shared = feedback;
    feedback.mark_persistent_failure("import refused");
    feedback.mark_persistent_failure("second");
    auto f = shared.failure_after(0);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->first, 1u);
    EXPECT_EQ(f->second, "import refused");
    EXPECT_FALSE(shared.failure_after(1));
    EXPECT_EQ(wakes, 1);
}

}  // namespace
}  // namespace vantrel::media::video
