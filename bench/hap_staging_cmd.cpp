// The HAP staging ring against queue writes, on lavapipe under xvfb-run:
//   xvfb-run -a build/bench/hap_staging
// 1. Render-thread CPU time per frame for four 3840x2160 HAP (DXT5) layers:
//    staged planes recorded as buffer-to-image copies against the same planes
//    written through QRhi's queue (which copies them on the recording thread).
// 2. The sample thread's staging rate (ring planning plus the copy into
//    mapped GPU memory) against memcpy of the same bytes into plain memory.
// Rounds interleave both sides; medians are printed.

#include <time.h>
#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench/bench_stats.h"
#include "media/gpu/hap_staging.h"
#include "render/gpu/gpu_device.h"
#include "render/gpu/vulkan/vulkan_staging.h"

using namespace vantrel;
using namespace vantrel::render::gpu;
using namespace vantrel::render::gpu::vulkan;
namespace hap = vantrel::media::video::hap;

namespace {

constexpr int kWidth = 3840, kHeight = 2160, kLayers = 4, kRounds = 15;

// Counts only the CPU time of the calling thread, so time spent asleep and work done on other
// threads do not show in the result.
double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}
// The steady clock's epoch is arbitrary, so only the difference of two readings means anything.
double wall_ms() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
using vantrel::bench::median;

hap::HapTexturePayload payload(uint32_t seed) {
    hap::HapTexturePayload p;
    p.width = p.coded_width = kWidth;
    p.height = p.coded_height = kHeight;
    // DXT5 stores each 4x4 pixel block in 16 bytes: 960 x 540 blocks x 16 = 8,294,400 bytes, about
    // 7.9 MiB per plane.
    std::vector<uint8_t> bytes(size_t(kWidth / 4) * 16 * (kHeight / 4));
    std::mt19937 rng(seed);
    // One byte in 64 is random and the rest stay zero. The seed is the layer index, so layers
    // differ while repeated runs get the same bytes.
    for (size_t i = 0; i < bytes.size(); i += 64) bytes[i] = uint8_t(rng());
    p.planes.push_back({media::video::SharedBytes::from_vector(std::move(bytes)),
                        hap::HapTextureFormat::RgbaDxt5});
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    auto platform = GpuPlatform::create(GpuBackend::Vulkan);
    auto device = GpuDevice::create(platform->backend(), platform.get());
    if (!device || platform->backend() != GpuBackend::Vulkan) {
        std::fprintf(stderr, "needs Vulkan (run under xvfb-run)\n");
        return 1;
    }
    QRhi* rhi = (*device)->rhi();
    auto buffers = VulkanStagingBuffers::create(rhi, platform->vulkan_instance());
    media::gpu::HapStagingService ring(buffers);

    std::vector<std::unique_ptr<QRhiTexture>> textures;
    for (int i = 0; i < kLayers; ++i) {
        textures.emplace_back(rhi->newTexture(QRhiTexture::BC3, QSize(kWidth, kHeight)));
        textures.back()->create();
    }
    std::vector<hap::HapTexturePayload> frames;
    for (int i = 0; i < kLayers; ++i) frames.push_back(payload(uint32_t(i)));

    // Runs one offscreen frame over all layers and returns the recording thread's CPU
    // milliseconds. Both modes share this path, so they differ only in how the planes reach the
    // textures.
    auto frame_cpu = [&](bool staged) {
        std::vector<hap::HapTexturePayload> now;
        for (const auto& f : frames) {
            hap::HapTexturePayload p = f;
            p.staged = {};                      // a new frame: a new staging cell
            if (staged) ring.stage_payload(p);  // the sample thread's share, not timed
            now.push_back(std::move(p));
        }
        ring.reclaim();
        const double start = thread_cpu_ms();
        QRhiCommandBuffer* cb = nullptr;
        rhi->beginOffscreenFrame(&cb);
        StagedCopyBatch batch(buffers.get());
        QRhiResourceUpdateBatch* rb = rhi->nextResourceUpdateBatch();
        for (int i = 0; i < kLayers; ++i) {
            // Without staging the plane is empty and the layer takes the upload below. A staged
            // layer also falls back to it when no plane was staged or the batch refuses the copy,
            // so a staged frame may contain queue writes; the ring counts printed at the end help
            // to spot that.
            auto plane = staged ? media::gpu::take_plane(now[size_t(i)].staged, 0) : std::nullopt;
            if (!plane || !batch.copy(std::move(*plane), textures[size_t(i)].get())) {
                const auto& bytes = now[size_t(i)].planes[0].bytes;
                // fromRawData does not copy: the bytes belong to `now`, which must live until the
                // frame has ended.
                rb->uploadTexture(
                    textures[size_t(i)].get(),
                    QRhiTextureUploadDescription(
                        {0, 0,
                         QRhiTextureSubresourceUploadDescription(
                             QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                                     qsizetype(bytes.size())))}));
            }
        }
        cb->resourceUpdate(rb);
        batch.record(cb);
        rhi->endOffscreenFrame();
        // Read before the idle wait and the reclaim, so returning the slots is not charged to the
        // frame.
        const double spent = thread_cpu_ms() - start;
        buffers->gpu_idle();
        ring.reclaim();
        return spent;
    };

    std::vector<uint8_t> plain(frames[0].planes[0].bytes.size());
    // Returns the milliseconds for staging one plane, not a rate; the division by time happens
    // when printing.
    auto staging_rate = [&]() {
        hap::HapTexturePayload p = frames[0];
        p.staged = {};
        const double start = wall_ms();
        ring.stage_payload(p);
        const double ms = wall_ms() - start;
        // The payload has to let go of its staged plane before the ring can take the slot back.
        // Reclaiming takes two steps, re-mapping and then available, hence the second call after
        // the GPU is idle.
        p = {};
        ring.reclaim();
        buffers->gpu_idle();
        ring.reclaim();
        return ms;
    };
    auto memcpy_rate = [&]() {
        const auto& bytes = frames[0].planes[0].bytes;
        const double start = wall_ms();
        std::memcpy(plain.data(), bytes.data(), bytes.size());
        const double ms = wall_ms() - start;
        if (plain[0] == 0xfe) std::puts("");  // keep the copy
        return ms;
    };

    frame_cpu(true);
    frame_cpu(false);  // warm: slots and QRhi's staging buffers exist
    std::vector<double> staged_ms, queued_ms, stage_ms, copy_ms;
    for (int r = 0; r < kRounds; ++r) {
        staged_ms.push_back(frame_cpu(true));
        queued_ms.push_back(frame_cpu(false));
        stage_ms.push_back(staging_rate());
        copy_ms.push_back(memcpy_rate());
    }
    const double plane_mb = double(plain.size()) / (1024.0 * 1024.0);
    // A ratio s / q below 1 means that staging costs the render thread less than queue writes.
    const double s = median(staged_ms), q = median(queued_ms);
    std::printf(
        "render-thread CPU per frame, %d x %dx%d DXT5 layers: staged %.3f ms, queue writes "
        "%.3f ms, ratio %.3f\n",
        kLayers, kWidth, kHeight, s, q, s / q);
    // Here the times are inverted to compare rates: 7.91 MiB in 2 ms prints as 3955 MiB/s, and mc
    // / st below 1 means staging is slower than memcpy.
    const double st = median(stage_ms), mc = median(copy_ms);
    std::printf(
        "sample-thread staging of one %.1f MiB plane: %.0f MiB/s; memcpy %.0f MiB/s; "
        "ratio %.3f\n",
        plane_mb, plane_mb / (st / 1e3), plane_mb / (mc / 1e3), mc / st);
    // If every plane finds a slot, 79 are staged: 16 staged frames (one warm-up, 15 rounds) x 4
    // layers, plus 15 from staging_rate.
    std::printf("ring: %llu staged, %llu slots created, %zu slots\n",
                (unsigned long long)ring.counts().staged,
                (unsigned long long)ring.counts().slots_created, ring.slot_count());
    // The ring gives up its idle slots before the buffers behind them are retired, and the
    // textures go while their QRhi still exists.
    ring.release_idle_slots();
    buffers->retire();
    textures.clear();
    return 0;
}
