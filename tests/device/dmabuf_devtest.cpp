// vgem: a dumb buffer exported as a DMA-BUF descriptor crosses a Unix
// datagram socket to another process, which maps the same memory.

#include "tests/device/require_device.h"

#include <gtest/gtest.h>

#include <drm.h>
#include <drm_mode.h>
#include <linux/dma-buf.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace {

constexpr const char* kCard = "/dev/dri/card0";

// Sole owner of a descriptor, with -1 meaning none. Declaring the move constructor also removes
// copying, and the exchange leaves the source at -1, so a descriptor passed through receive_fd's
// pair and optional is closed just once.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// Owns one shared view of the buffer. A failed mmap becomes a null data(), which callers test
// before use; the size is kept because munmap needs it.
class Mapping {
  public:
    Mapping(int fd, size_t size) : size_(size) {
        // MAP_SHARED is what the test rests on: with a private mapping, writes would stay in this
        // process's own copy.
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        data_ = p == MAP_FAILED ? nullptr : static_cast<uint32_t*>(p);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() {
        if (data_) munmap(data_, size_);
    }
    uint32_t* data() const { return data_; }

  private:
    uint32_t* data_ = nullptr;
    size_t size_;
};

// Brackets CPU access to the buffer: a START call before it and an END call after, both with the
// same direction flags.
bool sync_buffer(int fd, uint64_t flags) {
    dma_buf_sync sync{};
    sync.flags = flags;
    return ioctl(fd, DMA_BUF_IOCTL_SYNC, &sync) == 0;
}

// The descriptor number means nothing in another process, so it travels as SCM_RIGHTS control data
// and the kernel installs a new descriptor on receipt. The word count is the ordinary payload; the
// sender still owns its own descriptor.
bool send_fd(int sock, int fd, uint32_t words) {
    char control[CMSG_SPACE(sizeof(int))] = {};
    iovec iov{&words, sizeof words};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    return sendmsg(sock, &msg, 0) == static_cast<ssize_t>(sizeof words);
}

// The descriptor and the word count that came with it.
std::optional<std::pair<Fd, uint32_t>> receive_fd(int sock) {
    uint32_t words = 0;
    char control[CMSG_SPACE(sizeof(int))] = {};
    iovec iov{&words, sizeof words};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // A datagram of any length but four bytes is refused. The flag makes the new descriptor
    // close-on-exec as it arrives.
    if (recvmsg(sock, &msg, MSG_CMSG_CLOEXEC) != static_cast<ssize_t>(sizeof words))
        return std::nullopt;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    if (!c || c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) return std::nullopt;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    return std::pair{Fd(fd), words};
}

// The multiplier is odd, so no two indexes share a word and a shifted or repeated page shows up.
// Index 0 gives 0x5A000000, index 1 gives 0xC43779B1.
uint32_t sender_word(uint32_t i) {
    return 0x5A000000u ^ (i * 2654435761u);
}
// Every bit differs from the sender's word, so a word the receiver never replaced cannot pass the
// final check.
uint32_t receiver_word(uint32_t i) {
    return ~sender_word(i);
}

// The receiving process: checks every word the sender wrote, writes its own
// answer into the same memory, and exits 0 only if all matched.
int run_receiver(int sock) {
    auto got = receive_fd(sock);
    if (!got) return 10;
    auto& [fd, words] = *got;
    char link[64] = {};
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    // readlink adds no terminator; the zeroed array and the length one short of it supply one for
    // strncmp.
    if (readlink(self.c_str(), link, sizeof link - 1) < 0 || std::strncmp(link, "/dmabuf:", 8) != 0)
        return 11;
    Mapping map(fd.get(), words * sizeof(uint32_t));
    if (!map.data()) return 12;
    if (!sync_buffer(fd.get(), DMA_BUF_SYNC_START | DMA_BUF_SYNC_RW)) return 13;
    for (uint32_t i = 0; i < words; ++i) {
        // Each word must be checked before the next line overwrites it, as both use the same
        // memory.
        if (map.data()[i] != sender_word(i)) return 14;
        map.data()[i] = receiver_word(i);
    }
    if (!sync_buffer(fd.get(), DMA_BUF_SYNC_END | DMA_BUF_SYNC_RW)) return 13;
    const char done = 1;
    return send(sock, &done, 1, 0) == 1 ? 0 : 15;
}

TEST(VgemDmabuf, DumbBufferExportCrossesAProcessAndMapsTheSameMemory) {
    VANTREL_REQUIRE_DEVICE(kCard);
    Fd card(open(kCard, O_RDWR | O_CLOEXEC));
    ASSERT_GE(card.get(), 0) << strerror(errno);
    char name[32] = {};
    drm_version version{};
    version.name = name;
    // In: the room for the name, less one byte so the zeroed array still ends the string.
    version.name_len = sizeof name - 1;
    ASSERT_EQ(ioctl(card.get(), DRM_IOCTL_VERSION, &version), 0);
    ASSERT_STREQ(name, "vgem");

    drm_mode_create_dumb create{};
    create.height = 1080;
    create.width = 1920;
    create.bpp = 32;
    ASSERT_EQ(ioctl(card.get(), DRM_IOCTL_MODE_CREATE_DUMB, &create), 0) << strerror(errno);
    EXPECT_EQ(create.pitch, 1920u * 4);
    ASSERT_GE(create.size, uint64_t{create.pitch} * 1080);
    drm_prime_handle prime{};
    prime.handle = create.handle;
    // DRM_RDWR lets the exported descriptor be mapped for writing, which Mapping asks for.
    prime.flags = DRM_CLOEXEC | DRM_RDWR;
    prime.fd = -1;
    ASSERT_EQ(ioctl(card.get(), DRM_IOCTL_PRIME_HANDLE_TO_FD, &prime), 0) << strerror(errno);
    Fd dmabuf(prime.fd);
    // Counted from the size the driver reports, which may exceed the picture: 7680 * 1080 bytes
    // alone make 2073600 words.
    const auto words = static_cast<uint32_t>(create.size / sizeof(uint32_t));

    Mapping map(dmabuf.get(), create.size);
    ASSERT_NE(map.data(), nullptr) << strerror(errno);
    ASSERT_TRUE(sync_buffer(dmabuf.get(), DMA_BUF_SYNC_START | DMA_BUF_SYNC_WRITE));
    for (uint32_t i = 0; i < words; ++i) map.data()[i] = sender_word(i);
    ASSERT_TRUE(sync_buffer(dmabuf.get(), DMA_BUF_SYNC_END | DMA_BUF_SYNC_WRITE));

    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
    Fd ours(pair[0]), theirs(pair[1]);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit ends the child without running the parent's copied exit handlers or the rest of the
    // test.
    if (child == 0) _exit(run_receiver(theirs.get()));

    ASSERT_TRUE(send_fd(ours.get(), dmabuf.get(), words));
    char done = 0;
    EXPECT_EQ(recv(ours.get(), &done, 1, 0), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 10 nothing received, 11 not a DMA-BUF, 12 no mapping, 13 sync refused,
    // 14 the sender's words differ.
    ASSERT_EQ(WEXITSTATUS(status), 0);

    // What the receiver wrote is in our mapping too: one buffer, two processes.
    ASSERT_TRUE(sync_buffer(dmabuf.get(), DMA_BUF_SYNC_START | DMA_BUF_SYNC_READ));
    // Counted rather than asserted per word, so a failure gives one total instead of millions of
    // messages.
    uint32_t mismatched = 0;
    for (uint32_t i = 0; i < words; ++i) mismatched += map.data()[i] != receiver_word(i);
    ASSERT_TRUE(sync_buffer(dmabuf.get(), DMA_BUF_SYNC_END | DMA_BUF_SYNC_READ));
    EXPECT_EQ(mismatched, 0u);
}

}  // namespace
