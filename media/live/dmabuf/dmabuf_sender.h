#pragma once
// The producer side of the DMA-BUF frame socket: buffers to send (a memfd, or
// a real DMA-BUF exported from a DRM dumb buffer) and the datagram that hands
// one over. Used by tools/dmabuf-send and by the tests.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "base/host_process.h"
#include "media/live/dmabuf/dmabuf_socket.h"

namespace vantrel::media::live::dmabuf {

// A mapped buffer of `size` bytes behind `fd`; unmapped and closed on drop.
class SenderBuffer {
  public:
    static base::Result<SenderBuffer> memfd(size_t size);
    // A dumb buffer of a DRM device (vgem), exported as a DMA-BUF.
    static base::Result<SenderBuffer> drm_dumb(const std::filesystem::path& card, uint32_t width,
                                               uint32_t height);
    SenderBuffer(SenderBuffer&& o) noexcept;
    SenderBuffer& operator=(SenderBuffer&&) = delete;
    ~SenderBuffer();

    int fd() const { return fd_.get(); }
    std::span<uint8_t> bytes() { return {static_cast<uint8_t*>(map_), size_}; }
    uint32_t stride() const { return stride_; }

  private:
    SenderBuffer() = default;
    base::UniqueFd fd_;
    base::UniqueFd card_;
    void* map_ = nullptr;
    size_t size_ = 0;
    uint32_t stride_ = 0;
};

// The first DRM card node driven by `driver` ("vgem"), if any.
std::optional<std::filesystem::path> find_drm_card(std::string_view driver);

// Fills an RGBA frame with bars that move with `frame`.
void fill_moving_pattern(std::span<uint8_t> bytes, uint32_t width, uint32_t height, uint32_t stride,
                         uint64_t frame);

// Sends one datagram with `payload` and `fds` as SCM_RIGHTS to the socket at `path`.
base::Result<void> send_dmabuf_datagram(int socket_fd, const std::filesystem::path& path,
                                        std::span<const uint8_t> payload, std::span<const int> fds);

}  // namespace vantrel::media::live::dmabuf
