/*
 * Makes pixel buffers that another process can map, draws a test pattern into them and posts them
 * over a Unix datagram socket. A caller can look up a card node by driver name, gets a
 * SenderBuffer from a memfd or from that card, draws into bytes() and passes fd() to the send
 * function along with an encoded header. A factory that fails part-way returns the error, and the
 * half-built object's destructor cleans up what it had gathered.
 */
#include "media/live/dmabuf/dmabuf_sender.h"

#include <fcntl.h>
#include <libdrm/drm.h>
#include <libdrm/drm_mode.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include <fmt/format.h>

namespace vantrel::media::live::dmabuf {
namespace {

std::unexpected<base::Error> errno_fail(std::string context) {
    // Read first, since a later library call may overwrite errno.
    const int err = errno;
    return std::unexpected(base::Error::from_errno(err, std::move(context)));
}

}  // namespace

// The stride stays 0 here, so callers must bring their own. A size of 0 ends in an error, because
// mmap refuses an empty length.
base::Result<SenderBuffer> SenderBuffer::memfd(size_t size) {
    SenderBuffer b;
    b.fd_ = base::UniqueFd(::memfd_create("vantrel-dmabuf-frame", MFD_CLOEXEC));
    if (!b.fd_) return errno_fail("memfd_create failed");
    // A new memfd is empty; touching mapped pages beyond its end would raise SIGBUS.
    if (::ftruncate(b.fd_.get(), off_t(size)) != 0) return errno_fail("ftruncate failed");
    b.map_ = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, b.fd_.get(), 0);
    if (b.map_ == MAP_FAILED) {
        // MAP_FAILED is not null, and the destructor unmaps whatever is not null.
        b.map_ = nullptr;
        return errno_fail("mmap failed");
    }
    b.size_ = size;
    return b;
}

base::Result<SenderBuffer> SenderBuffer::drm_dumb(const std::filesystem::path& card, uint32_t width,
                                                  uint32_t height) {
    SenderBuffer b;
    b.card_ = base::UniqueFd(::open(card.c_str(), O_RDWR | O_CLOEXEC));
    if (!b.card_) return errno_fail(fmt::format("could not open {}", card.string()));
    drm_mode_create_dumb create{};
    create.width = width;
    create.height = height;
    create.bpp = 32;
    if (::ioctl(b.card_.get(), DRM_IOCTL_MODE_CREATE_DUMB, &create) != 0) {
        return errno_fail("DRM_IOCTL_MODE_CREATE_DUMB failed");
    }
    drm_prime_handle prime{};
    prime.handle = create.handle;
    // DRM_RDWR is needed for the writable mapping below; without it the exported descriptor is
    // read-only.
    prime.flags = DRM_CLOEXEC | DRM_RDWR;
    const int exported = ::ioctl(b.card_.get(), DRM_IOCTL_PRIME_HANDLE_TO_FD, &prime);
    // The DMA-BUF keeps the object alive; the GEM handle is not needed past export.
    drm_mode_destroy_dumb destroy{create.handle};
    (void)::ioctl(b.card_.get(), DRM_IOCTL_MODE_DESTROY_DUMB, &destroy);
    if (exported != 0) return errno_fail("DRM_IOCTL_PRIME_HANDLE_TO_FD failed");
    b.fd_ = base::UniqueFd(prime.fd);
    b.size_ = create.size;
    // The driver picks the pitch and may pad rows: 320 pixels need 1280 bytes, but the pitch can
    // be larger.
    b.stride_ = create.pitch;
    b.map_ = ::mmap(nullptr, b.size_, PROT_READ | PROT_WRITE, MAP_SHARED, b.fd_.get(), 0);
    if (b.map_ == MAP_FAILED) {
        b.map_ = nullptr;
        return errno_fail("mmap of the exported DMA-BUF failed");
    }
    return b;
}

// Clearing the source's map_ leaves one owner of the mapping; otherwise both destructors would
// unmap the same range.
SenderBuffer::SenderBuffer(SenderBuffer&& o) noexcept
    : fd_(std::move(o.fd_)),
      card_(std::move(o.card_)),
      map_(std::exchange(o.map_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      stride_(o.stride_) {}

SenderBuffer::~SenderBuffer() {
    if (map_) ::munmap(map_, size_);
}

std::optional<std::filesystem::path> find_drm_card(std::string_view driver) {
    // Asked of the device itself: virtual drivers such as vgem have no
    // driver link in sysfs.
    for (int i = 0; i < 16; ++i) {
        const std::string dev = fmt::format("/dev/dri/card{}", i);
        base::UniqueFd fd(::open(dev.c_str(), O_RDWR | O_CLOEXEC));
        // Card numbers can have gaps, so a node that fails to open does not end the search.
        if (fd.get() < 0) continue;
        char name[64] = {};
        drm_version version{};
        version.name = name;
        version.name_len = sizeof name - 1;
        if (::ioctl(fd.get(), DRM_IOCTL_VERSION, &version) != 0) continue;
        // The kernel reports the name's full length even when it copied less, hence the clamp to
        // the 63 bytes offered.
        if (std::string_view(name, std::min<size_t>(version.name_len, sizeof name - 1)) == driver)
            return dev;
    }
    return std::nullopt;
}

// Nothing is bounds-checked: bytes must reach the last row's final pixel, and stride must be at
// least 4 * width. Row padding is left untouched.
void fill_moving_pattern(std::span<uint8_t> bytes, uint32_t width, uint32_t height, uint32_t stride,
                         uint64_t frame) {
    static constexpr uint8_t bars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255},
                                           {0, 255, 0},     {255, 0, 255}, {255, 0, 0},
                                           {0, 0, 255},     {0, 0, 0}};
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = bytes.data() + size_t(y) * stride;
        for (uint32_t x = 0; x < width; ++x) {
            // Bars move left 4 pixels per frame. With width 320 and frame 3, x = 27 gives 39 * 8 /
            // 320 = 0 and x = 28 gives 40 * 8 / 320 = 1, the second bar.
            const auto* c = bars[((x + frame * 4) * 8 / width) % 8];
            row[4 * x + 0] = c[0];
            row[4 * x + 1] = c[1];
            row[4 * x + 2] = c[2];
            row[4 * x + 3] = 255;
        }
    }
}

base::Result<void> send_dmabuf_datagram(int socket_fd, const std::filesystem::path& path,
                                        std::span<const uint8_t> payload,
                                        std::span<const int> fds) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Using >= keeps one byte of the zeroed sun_path as the terminator.
    if (path.native().size() >= sizeof(addr.sun_path)) return base::fail("socket path is too long");
    std::memcpy(addr.sun_path, path.c_str(), path.native().size());
    iovec iov{const_cast<uint8_t*>(payload.data()), payload.size()};
    msghdr msg{};
    msg.msg_name = &addr;
    msg.msg_namelen = sizeof(addr);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    std::vector<uint8_t> control;
    if (!fds.empty()) {
        // CMSG_SPACE counts trailing padding and CMSG_LEN does not; the receiver works out the
        // number of descriptors from the latter.
        control.resize(CMSG_SPACE(sizeof(int) * fds.size()));
        msg.msg_control = control.data();
        msg.msg_controllen = control.size();
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
    }
    // The kernel takes its own references to the passed files, so the caller still owns and closes
    // fds. A datagram goes whole or not at all, so there is no short count to handle.
    if (::sendmsg(socket_fd, &msg, MSG_NOSIGNAL) < 0) return errno_fail("sendmsg failed");
    return {};
}

}  // namespace vantrel::media::live::dmabuf
