// Sends moving colour bars to a Vantrel DMA-BUF frame socket.
//
//   vantrel-dmabuf-send --socket PATH [--width 640] [--height 360] [--fps 30]
//                       [--frames 0] [--buffer memfd|vgem] [--fence]
//
// --frames 0 sends until interrupted. --buffer vgem exports real DMA-BUFs
// from vgem's dumb buffers; --fence adds each buffer's sync file.

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "media/live/dmabuf/dmabuf_sender.h"

using namespace vantrel::media::video;
using namespace vantrel::media::live::dmabuf;

namespace {
// The handlers write nothing but this flag, since a signal handler may portably touch little
// beyond a volatile sig_atomic_t. The frame loop reads it before each frame, so an interrupt ends
// the run once the current frame is sent and slept out.
volatile std::sig_atomic_t stop = 0;
}

int main(int argc, char** argv) {
    std::string socket_path, buffer = "memfd";
    uint32_t width = 640, height = 360, fps = 30;
    uint64_t frames = 0;
    bool fence = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves `i` on to the option's value, so the loop's own step then lands on the next
        // option. A missing value ends the program with status 2.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                fmt::print(stderr, "{} needs a value\n", a);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--socket")
            socket_path = value();
        else if (a == "--width")
            width = uint32_t(std::stoul(value()));
        else if (a == "--height")
            height = uint32_t(std::stoul(value()));
        else if (a == "--fps")
            fps = std::max<uint32_t>(1, uint32_t(std::stoul(value())));
        else if (a == "--frames")
            frames = std::stoull(value());
        else if (a == "--buffer")
            buffer = value();
        else if (a == "--fence")
            fence = true;
        else {
            fmt::print(stderr, "unknown option {}\n", a);
            return 2;
        }
    }
    if (socket_path.empty()) {
        fmt::print(stderr, "usage: vantrel-dmabuf-send --socket PATH [options]\n");
        return 2;
    }
    std::signal(SIGINT, [](int) { stop = 1; });
    std::signal(SIGTERM, [](int) { stop = 1; });

    std::optional<std::filesystem::path> card;
    if (buffer == "vgem") {
        card = find_drm_card("vgem");
        if (!card) {
            fmt::print(stderr, "no vgem device found (modprobe vgem)\n");
            return 1;
        }
    }
    // Frame n uses buffer n % 3: frame 3 writes over frame 0, whose pixels stay untouched while
    // frames 1 and 2 are sent.
    std::vector<SenderBuffer> ring;
    for (int i = 0; i < 3; ++i) {
        // size_t comes first so the product is not cut to 32 bits; 640 x 360 takes 921,600 bytes.
        auto b = card ? SenderBuffer::drm_dumb(*card, width, height)
                      : SenderBuffer::memfd(size_t(width) * 4 * height);
        if (!b) {
            fmt::print(stderr, "buffer allocation failed: {}\n", b.error().report());
            return 1;
        }
        ring.push_back(std::move(*b));
    }
    vantrel::base::UniqueFd sock(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // At least 1 fps was enforced above, so this never divides by zero. 30 fps gives 33,333,333
    // ns.
    const auto period = std::chrono::nanoseconds(1'000'000'000 / fps);
    auto next = std::chrono::steady_clock::now();
    uint64_t failures = 0;
    for (uint64_t n = 0; !stop && (frames == 0 || n < frames); ++n) {
        auto& b = ring[n % ring.size()];
        // A stride of 0 means rows without padding: 640 pixels take 2560 bytes.
        const uint32_t stride = b.stride() ? b.stride() : width * 4;
        fill_moving_pattern(b.bytes(), width, height, stride, n);
        DmabufWireHeader h;
        h.frame_id = n;
        // Time comes from the frame number and not the clock, so a late frame keeps even spacing.
        h.pts_ns = n * uint64_t(period.count());
        h.width = width;
        h.height = height;
        h.fourcc = fourcc_code('A', 'B', '2', '4');
        h.planes = {{0, stride}};
        std::vector<int> fds{b.fd()};
        // Declared outside the block below so that the sync file's descriptor is still open when
        // the datagram is sent.
        std::optional<vantrel::base::UniqueFd> sync;
        if (fence) {
            auto f = export_sync_file_from_dma_buf(b.fd());
            if (!f) {
                fmt::print(stderr, "sync-file export failed: {}\n", f.error().report());
                return 1;
            }
            sync = std::move(*f);
            // The fence follows the buffer's descriptor, and the flag announces it.
            fds.push_back(sync->get());
            h.flags = DMABUF_FLAG_ACQUIRE_FENCE;
        }
        const auto header = encode_dmabuf_frame_header(h);
        if (auto ok = send_dmabuf_datagram(sock.get(), socket_path, header, fds); !ok) {
            // The receiver may not be bound yet, or be restarting: keep trying.
            if (++failures % 30 == 1) fmt::print(stderr, "send failed: {}\n", ok.error().report());
        }
        // Deadlines add up from the start, so the time spent drawing and sending does not slow the
        // rate.
        next += period;
        std::this_thread::sleep_until(next);
    }
    return 0;
}
