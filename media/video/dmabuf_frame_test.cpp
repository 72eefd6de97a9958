/*
 * Exercises the DMA-BUF descriptor checks and the import-failure record on the CPU alone, with
 * ordinary device files standing in for GPU buffers. A table drives the descriptor factory through
 * accepted and refused layouts and compares the exact error text, so it also fixes which check
 * speaks first. The descriptor built last is then moved into a frame to check the frame's
 * defaults. The feedback tests walk one record through retry, failure and import, where each
 * expectation depends on the calls before it.
 */
#include "media/video/dmabuf_frame.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include "media/video/frame.h"

namespace vantrel::media::video {
namespace {

// Two different paths give two different files, which is how a test chooses between planes in one
// allocation and planes in two. The size of the file plays no part: a layout ending at 512 MiB is
// accepted on /dev/null.
std::shared_ptr<const base::UniqueFd> fd_of(const char* path) {
    return std::make_shared<const base::UniqueFd>(::open(path, O_RDONLY | O_CLOEXEC));
}

TEST(DmabufFrame, Yuv420LayoutRules) {
    auto a = fd_of("/dev/null");
    auto b = fd_of("/dev/zero");
    // The first character lands in the lowest byte, so this code prints as 0x34324241 in the
    // refusal below: 0x41 is 'A' and 0x34 is '4'.
    const uint32_t AB24 = fourcc_code('A', 'B', '2', '4');
    // A row that breaks several rules expects the error of the check that runs first. Width 0
    // counts as even, so it gets past the parity check and is refused by the bounds. For 64x64
    // NV12 the luma takes 64 * 64 = 4096 bytes, hence 4096 is the lowest chroma offset accepted in
    // a shared allocation and 4095 is refused. With separate allocations both planes may start at
    // 0.
    struct Case {
        uint32_t fourcc, width, height;
        std::vector<DmabufPlane> planes;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {DRM_FORMAT_NV12_CODE, 64, 64, {{a, 0, 64}, {a, 4096, 64}}, nullptr},
        {DRM_FORMAT_NV12_CODE, 64, 62, {{a, 0, 64}, {a, 64 * 62, 64}}, nullptr},
        {DRM_FORMAT_P010_CODE, 64, 64, {{a, 0, 128}, {b, 0, 128}}, nullptr},
        {DRM_FORMAT_NV12_CODE,
         63,
         64,
         {{a, 0, 64}, {a, 4096, 64}},
         "NV12 DMA-BUF 63x64 needs even dimensions to import as a two-plane image"},
        {DRM_FORMAT_P010_CODE,
         64,
         63,
         {{a, 0, 128}, {a, 8192, 128}},
         "P010 DMA-BUF 64x63 needs even dimensions to import as a two-plane image"},
        // Odd sizes are refused before the bounds.
        {DRM_FORMAT_NV12_CODE,
         16385,
         64,
         {{a, 0, 16386}, {a, 0, 16386}},
         "NV12 DMA-BUF 16385x64 needs even dimensions to import as a two-plane image"},
        {DRM_FORMAT_NV12_CODE,
         0,
         64,
         {{a, 0, 64}, {a, 4096, 64}},
         "DMA-BUF frame dimensions must be non-zero, got 0x64"},
        {DRM_FORMAT_NV12_CODE,
         16386,
         64,
         {{a, 0, 16386}, {a, 0, 16386}},
         "DMA-BUF frame dimensions 16386x64 exceed max dimension 16384"},
        {DRM_FORMAT_NV12_CODE, 64, 64, {}, "DMA-BUF frame has no planes"},
        {DRM_FORMAT_NV12_CODE,
         64,
         64,
         {{a, 0, 64}, {b, 0, 64}, {a, 0, 64}, {b, 0, 64}, {a, 0, 64}},
         "DMA-BUF frame has 5 planes, max is 4"},
        {AB24, 64, 64, {{a, 0, 256}, {b, 0, 256}}, "unsupported DMA-BUF fourcc 0x34324241"},
        {1234, 64, 64, {{a, 0, 64}, {b, 0, 64}}, "unsupported DMA-BUF fourcc 0x000004d2"},
        {DRM_FORMAT_NV12_CODE,
         64,
         64,
         {{a, 0, 64}},
         "DMA-BUF fourcc NV12 expects 2 plane(s), got 1"},
        {DRM_FORMAT_P010_CODE,
         64,
         64,
         {{a, 0, 127}, {b, 0, 128}},
         "DMA-BUF plane 0 stride 127 is smaller than minimum 128"},
        {DRM_FORMAT_NV12_CODE,
         64,
         64,
         {{a, 0, 64}, {b, 0, 63}},
         "DMA-BUF plane 1 stride 63 is smaller than minimum 64"},
        {DRM_FORMAT_P010_CODE,
         64,
         64,
         {{a, 0, 128}, {a, 8193, 128}},
         "DMA-BUF plane 1 offset 8193 is not 2-byte aligned"},
        {DRM_FORMAT_NV12_CODE,
         64,
         64,
         {{a, UINT64_MAX - 8, 64}, {b, 0, 64}},
         "DMA-BUF plane 0 layout overflows"},
        // The 512 MiB cap accepts an end exactly at it.
        {DRM_FORMAT_NV12_CODE, 64, 64, {{a, 0x20000000 - 64 * 64, 64}, {b, 0, 64}}, nullptr},
        {DRM_FORMAT_NV12_CODE,
         64,
         64,
         {{a, 0x20000000, 64}, {b, 0, 64}},
         "DMA-BUF plane 0 spans 536875008 bytes, max is 536870912"},
        // In one allocation the chroma must follow the luma.
        {DRM_FORMAT_NV12_CODE,
         64,
         64,
         {{a, 0, 64}, {a, 4095, 64}},
         "shared NV12 chroma plane starts at 4095, before luma ends at 4096"},
        {DRM_FORMAT_NV12_CODE,
         64,
         64,
         {{a, 4096, 64}, {a, 0, 64}},
         "shared NV12 chroma plane starts at 0, before luma ends at 8192"},
        {DRM_FORMAT_NV12_CODE,
         64,
         64,
         {{a, 0, 64}, {nullptr, 4096, 64}},
         "DMA-BUF plane 1 backing identity is unreadable (os error None)"},
    };
    for (const auto& c : cases) {
        auto d = DmabufFrameDescriptor::new_yuv420(c.fourcc, c.width, c.height, c.planes, 0,
                                                   std::nullopt);
        // Names the failing row in the output, since all rows share the same assertions.
        SCOPED_TRACE(fmt::format("{} {}x{}", dmabuf_fourcc_label(c.fourcc), c.width, c.height));
        if (c.error) {
            // Must stop the test here, because the next line reads an error that an accepted
            // layout does not have.
            ASSERT_FALSE(d);
            EXPECT_EQ(d.error().message(), c.error);
        } else {
            EXPECT_TRUE(d) << d.error().message();
        }
    }
    // The chroma of an odd-sized frame still rounds up when checked on its own.
    EXPECT_EQ(validate_dmabuf_known_frame_layout_after_bounds(DRM_FORMAT_NV12_CODE, 1919, 1081,
                                                              {{0, 1919}, {1919 * 1081, 1919}})
                  .error()
                  .message(),
              "DMA-BUF plane 1 stride 1919 is smaller than minimum 1920");
    // Chroma of 1919x1081 rounds up to 960 pairs of 2 bytes, 1920 per row, and to 541 rows. The
    // offset is chosen so that those rows end exactly at the 512 MiB cap, which is still accepted.
    EXPECT_TRUE(validate_dmabuf_known_frame_layout_after_bounds(
        DRM_FORMAT_NV12_CODE, 1919, 1081, {{0, 1920}, {0x20000000 - 541 * 1920, 1920}}));
    auto one = DmabufFrameDescriptor::new_yuv420(DRM_FORMAT_NV12_CODE, 64, 64,
                                                 {{a, 0, 64}, {a, 4096, 64}}, 0, std::nullopt);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->plane_memory_topology, DmabufPlaneMemoryTopology::SingleObject);
    // Chroma has half the rows of luma: 4096 + 64 * 32 = 6144, an exclusive end.
    EXPECT_EQ(one->plane_known_end(1), 4096u + 64 * 32);
    // An index past the last plane yields no value instead of reading outside the vector.
    EXPECT_EQ(one->plane_known_end(2), std::nullopt);
    auto two = DmabufFrameDescriptor::new_yuv420(DRM_FORMAT_NV12_CODE, 64, 64,
                                                 {{a, 0, 64}, {b, 0, 64}}, 0, std::nullopt);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->plane_memory_topology, DmabufPlaneMemoryTopology::MultipleObjects);
    EXPECT_EQ(dmabuf_fourcc_label(DRM_FORMAT_P010_CODE), "P010");
    EXPECT_EQ(dmabuf_fourcc_label(fourcc_code('A', 'B', '2', '4')), "AB24");
    EXPECT_EQ(dmabuf_fourcc_label(1234), "UNKNOWN");

    // The descriptor is moved out of the result, so the checks that read it have to come before
    // this line.
    auto frame = GpuResidentFrame::create(7, base::Duration::from_millis(5), std::move(*one));
    // Zero stands until set_source_id is called.
    EXPECT_EQ(frame.source_id, 0u);
    EXPECT_EQ(frame.descriptor->width(), 64u);
    EXPECT_FALSE(frame.import_feedback.failure_after(0));
}

// Failures are sticky: while one is in force, a second report changes neither the message nor the
// generation and does not wake again.
TEST(DmabufImportFeedback, FirstPersistentFailureIsKeptAndWakes) {
    int wakes = 0;
    auto feedback = DmabufImportFeedback::with_wake([&] { ++wakes; });
    // Reading through a copy shows that handles share one record, as the failure is reported on
    // the other handle.
    auto shared = feedback;
    feedback.mark_persistent_failure("import refused");
    feedback.mark_persistent_failure("second");
    auto f = shared.failure_after(0);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->first, 1u);
    EXPECT_EQ(f->second, "import refused");
    // A reader passes the last generation it has seen, so the same failure is not delivered to it
    // twice.
    EXPECT_FALSE(shared.failure_after(1));
    EXPECT_EQ(wakes, 1);
}

// The compositor reports through one record per source: a success ends the
// failure run, so the handles stop seeing it, a later failure is a new one
// (new generation, new wake), and retries announce again.
TEST(DmabufImportFeedback, ImportEndsTheFailureRun) {
    int wakes = 0;
    auto feedback = DmabufImportFeedback::with_wake([&] { ++wakes; });
    // Retries call the function passed to mark_retrying, not the one stored in the record, so the
    // two are counted apart.
    int retry_wakes = 0;
    const std::optional<DmabufImportFeedback::WakeFn> retry_wake = [&] { ++retry_wakes; };

    feedback.mark_retrying(retry_wake);
    // Still the same run, so this second call must not wake again.
    feedback.mark_retrying(retry_wake);
    EXPECT_EQ(retry_wakes, 1);
    EXPECT_TRUE(feedback.import_in_progress());
    feedback.mark_persistent_failure("first");
    // A persistent failure also clears the retrying flag.
    EXPECT_FALSE(feedback.import_in_progress());
    feedback.mark_retrying(retry_wake);  // a failure in force takes no retries
    EXPECT_EQ(retry_wakes, 1);

    feedback.note_imported();
    // Generation 1 is greater than 0, yet nothing is returned: a failure has to be in force as
    // well as newer than the reader's mark.
    EXPECT_FALSE(feedback.failure_after(0)) << "a recovered source still reads as failed";
    EXPECT_FALSE(feedback.import_in_progress());

    // The import ended the earlier run, so this retry is announced and brings the count to 2.
    feedback.mark_retrying(retry_wake);
    EXPECT_EQ(retry_wakes, 2);
    feedback.mark_persistent_failure("second");
    EXPECT_EQ(wakes, 2);
    // Stands for a reader that already handled the first failure. The generation has to keep
    // counting across a successful import; if it restarted, the second failure would be number 1
    // again and this reader would miss it.
    auto f = feedback.failure_after(1);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->first, 2u);
    EXPECT_EQ(f->second, "second");
    EXPECT_FALSE(feedback.failure_after(2));
}

}  // namespace
}  // namespace vantrel::media::video
