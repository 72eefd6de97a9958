// Real DMA-BUFs from vgem's dumb buffers through the frame socket. Skipped
// where no vgem device exists (tools/device-vm loads it).
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/test_time.h"
#include "media/live/dmabuf/dmabuf_sender.h"
#include "media/live/dmabuf/dmabuf_socket.h"

namespace vantrel::media::live::dmabuf {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint32_t W = 320, H = 180;

// Every test starts with this lookup and skips when it yields nothing.
std::optional<fs::path> vgem() {
    return find_drm_card("vgem");
}

// The directory iterator's own descriptor is counted too, but equally in each call, so it cancels
// out when two counts are compared.
size_t open_fd_count() {
    return size_t(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Declare it before the registry and receiver: locals are destroyed in reverse order, so the
// receiver is let go before its directory is deleted.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp writes the chosen name into this array, so it cannot be a string literal.
        char tmpl[] = "/tmp/vantrel-dmabuf-dev-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

// Sends buffer b as a one-plane frame numbered n. The timestamp and modifier stay 0, and b and the
// fence remain the caller's to close.
base::Result<void> send_frame(int sock, const fs::path& path, SenderBuffer& b, uint64_t n,
                              std::optional<int> fence = std::nullopt) {
    DmabufWireHeader h;
    h.frame_id = n;
    h.width = W;
    h.height = H;
    // XB24 is stored as R, G, B, X in memory, the byte order fill_moving_pattern writes.
    h.fourcc = video::fourcc_code('X', 'B', '2', '4');
    h.planes = {{0, b.stride()}};
    std::vector<int> fds{b.fd()};
    if (fence) {
        h.flags = DMABUF_FLAG_ACQUIRE_FENCE;
        // The fence follows the plane descriptors, and the header flag announces it.
        fds.push_back(*fence);
    }
    return send_dmabuf_datagram(sock, path, encode_dmabuf_frame_header(h), fds);
}

// The receiver's latest frame once it is `id` (any frame without one), or the
// last one seen when that does not come in time.
template <class Receiver>
std::optional<video::GpuResidentFrame> wait_for_frame(Receiver& receiver,
                                                      std::optional<uint64_t> id = std::nullopt) {
    const auto until = vantrel::testing::deadline(5s);
    for (;;) {
        auto seen = receiver.latest_gpu_frame();
        const bool wanted = seen && (!id || seen->identity == *id);
        // The clock is checked after the poll, so at least one poll always happens. On time-out
        // this may return a frame with another id, so a caller that needs a certain one must
        // compare identity itself.
        if (wanted || std::chrono::steady_clock::now() >= until) return seen;
        std::this_thread::sleep_for(10ms);
    }
}

TEST(DmabufDevice, VgemFramesAreValidatedAndMapReadable) {
    const auto card = vgem();
    if (!card) GTEST_SKIP() << "no vgem device (modprobe vgem)";
    auto buffer = SenderBuffer::drm_dumb(*card, W, H);
    ASSERT_TRUE(buffer) << buffer.error().report();
    // Gives the buffer varied content, so that the later comparison of pixels means something.
    fill_moving_pattern(buffer->bytes(), W, H, buffer->stride(), 3);

    TempDir dir;
    const auto sock_path = dir.path / "in.sock";
    DmabufSocketRegistry registry;
    auto receiver = registry.connect_socket_receiver(sock_path);
    ASSERT_TRUE(receiver) << receiver.error().report();
    // Never bound or connected; each send names the destination path.
    base::UniqueFd sock(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    auto fence = export_sync_file_from_dma_buf(buffer->fd());
    ASSERT_TRUE(fence) << "sync-file export on a real DMA-BUF: " << fence.error().report();
    ASSERT_TRUE(send_frame(sock.get(), sock_path, *buffer, 1, fence->get()));
    const auto frame = wait_for_frame(**receiver);
    ASSERT_TRUE(frame);
    const auto& d = frame->descriptor->dmabuf();
    EXPECT_EQ(d.width, W);
    EXPECT_TRUE(d.acquire_fence);
    ASSERT_EQ(d.planes.size(), 1u);
    // The received descriptor names the same buffer object: its pixels are the sender's.
    const size_t len = size_t(d.planes[0].stride) * H;
    // Maps through the received descriptor, not the sender's, to show that it is usable by itself.
    void* map = ::mmap(nullptr, len, PROT_READ, MAP_SHARED, d.planes[0].fd->get(), 0);
    ASSERT_NE(map, MAP_FAILED);
    EXPECT_EQ(std::memcmp(map, buffer->bytes().data(), len), 0);
    ::munmap(map, len);
    // Equal pixels could also come from a copy; equal backing identities show that both
    // descriptors lead to one buffer.
    auto id_sent = video::DmabufBackingIdentity::of_fd(buffer->fd());
    auto id_got = video::DmabufBackingIdentity::of_fd(d.planes[0].fd->get());
    ASSERT_TRUE(id_sent && id_got);
    EXPECT_EQ(*id_sent, *id_got);
}

// Compares the process's open descriptor count after one frame with the count after a thousand
// more, a tenth of them invalid, so a leak on either the accepting or the rejecting path shows up.
TEST(DmabufDevice, AThousandFramesLeaveNoDescriptorBehind) {
    const auto card = vgem();
    if (!card) GTEST_SKIP() << "no vgem device (modprobe vgem)";
    std::vector<SenderBuffer> ring;
    for (int i = 0; i < 3; ++i) {
        auto b = SenderBuffer::drm_dumb(*card, W, H);
        ASSERT_TRUE(b) << b.error().report();
        // SenderBuffer can be moved but not copied; when the vector grows, the mappings change
        // owner and stay at the same addresses.
        ring.push_back(std::move(*b));
    }
    TempDir dir;
    const auto sock_path = dir.path / "in.sock";
    DmabufSocketRegistry registry;
    auto receiver = registry.connect_socket_receiver(sock_path);
    ASSERT_TRUE(receiver) << receiver.error().report();
    base::UniqueFd sock(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // Warm up so the latest frame's one descriptor is already counted.
    ASSERT_TRUE(send_frame(sock.get(), sock_path, ring[0], 0));
    ASSERT_TRUE(wait_for_frame(**receiver, 0)) << "the first frame never arrived";
    // This baseline already includes the ring, the sockets and whatever the receiver holds for its
    // latest frame.
    const size_t before = open_fd_count();
    for (uint64_t n = 1; n <= 1000; ++n) {
        // Cycles through the three buffers: frame 1 uses ring[1], frame 2 ring[2], frame 3
        // ring[0].
        auto& b = ring[n % ring.size()];
        // Every tenth frame lies about its stride: rejected, its descriptor closed.
        DmabufWireHeader h;
        if (n % 10 == 0) {
            h.frame_id = n;
            h.width = W;
            h.height = H;
            h.fourcc = video::fourcc_code('X', 'B', '2', '4');
            // With a pitch of 1280, the claim is 2560 * 180 = 460800 bytes, while the pixels take
            // only 230400.
            h.planes = {{0, b.stride() * 2}};
            const int fd = b.fd();
            ASSERT_TRUE(send_dmabuf_datagram(sock.get(), sock_path, encode_dmabuf_frame_header(h),
                                             std::span<const int>(&fd, 1)));
        } else {
            ASSERT_TRUE(send_frame(sock.get(), sock_path, b, n));
        }
        // Paces the sender at roughly 60 frames a second, so the loop takes at least 16 seconds.
        std::this_thread::sleep_for(16ms);
    }
    {
        // Frame 1000 is a multiple of ten and gets rejected, so 999 is the last valid one. The
        // enclosing block drops this copy before descriptors are counted again.
        const auto last = wait_for_frame(**receiver, 999);
        ASSERT_TRUE(last);
        EXPECT_EQ(last->identity, 999u);
    }
    // Fewer descriptors than before is fine; only growth means a leak.
    EXPECT_LE(open_fd_count(), before);
    EXPECT_FALSE((*receiver)->live_connection_lost());
}

TEST(DmabufDevice, AProducerStartingAtRandomInstantsAlwaysFindsTheIdleSocket) {
    const auto card = vgem();
    if (!card) GTEST_SKIP() << "no vgem device (modprobe vgem)";
    auto buffer = SenderBuffer::drm_dumb(*card, W, H);
    ASSERT_TRUE(buffer) << buffer.error().report();
    TempDir dir;
    const auto sock_path = dir.path / "in.sock";
    DmabufSocketRegistry registry;
    auto receiver = registry.connect_socket_receiver(sock_path);
    ASSERT_TRUE(receiver) << receiver.error().report();
    // Holding this reference keeps the object alive, so a replacement could not reuse its address
    // and pass the pointer comparison at the end.
    const auto inner = (*receiver)->shared_inner();
    // Producers that come up at any instant, before and long after the
    // socket has gone idle: each one's first frame lands.
    const unsigned seed = std::random_device{}();
    // Prints the seed with any failure, so the same idle times can be replayed.
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> idle_ms(0, 4000);
    for (uint64_t n = 1; n <= 8; ++n) {
        SCOPED_TRACE(n);
        const int idle = idle_ms(random);
        std::this_thread::sleep_for(std::chrono::milliseconds(idle));
        // symlink_status looks at the directory entry itself without following a link.
        EXPECT_TRUE(fs::exists(fs::symlink_status(sock_path))) << "after " << idle << " ms idle";
        // A new socket each round stands for a newly started producer; it closes when the round
        // ends.
        base::UniqueFd sock(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        auto sent = send_frame(sock.get(), sock_path, *buffer, n);
        ASSERT_TRUE(sent) << "after " << idle << " ms idle: " << sent.error().report();
        const auto frame = wait_for_frame(**receiver, n);
        // The identity check matters because the previous round's frame may still be the latest
        // when the wait times out.
        ASSERT_TRUE(frame && frame->identity == n) << "after " << idle << " ms idle";
        EXPECT_FALSE((*receiver)->live_waiting_for_sender());
        EXPECT_FALSE((*receiver)->live_connection_lost());
    }
    // One worker and one socket served them all.
    EXPECT_EQ((*receiver)->shared_inner(), inner);
}

}  // namespace
}  // namespace vantrel::media::live::dmabuf
