// The frame datagram: header decoding, descriptor passing and the layout
// rules a socket frame must meet before the GPU import sees it.

#include <fcntl.h>
#include <linux/dma-buf.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "base/text_checks.h"
#include "media/live/dmabuf/dmabuf_socket.h"

#ifndef DMA_BUF_IOCTL_EXPORT_SYNC_FILE
// Stands in when the kernel header does not define the ioctl. The kernel reads and writes this
// memory directly, so field order and widths are fixed: flags goes in, fd comes back.
struct dma_buf_export_sync_file {
    __u32 flags;
    __s32 fd;
};
// _IOWR folds the size of the struct into the request number, so changing the struct above would
// also change which request is sent.
#define DMA_BUF_IOCTL_EXPORT_SYNC_FILE _IOWR(DMA_BUF_BASE, 2, struct dma_buf_export_sync_file)
#endif

namespace vantrel::media::live::dmabuf {
namespace {

using namespace dmabuf_wire;

// Builds the value byte by byte, so the result depends on neither host byte order nor alignment:
// bytes 40 01 (hex) read as uint16_t give 0x0140, or 320. There is no bounds check; the caller
// must already know that at + sizeof(T) fits in the span.
template <class T>
T read_le(std::span<const uint8_t> b, size_t at) {
    T v = 0;
    // The byte is converted to T before the shift. For uint64_t the last shift is 56 bits, which
    // would be undefined on a plain int.
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(T(b[at + i]) << (8 * i));
    return v;
}
// Mirror of read_le, with the same duty on the caller to keep the write inside the span.
template <class T>
void write_le(std::span<uint8_t> b, size_t at, T v) {
    for (size_t i = 0; i < sizeof(T); ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Returns the index within b, not within the searched range, so the error text can name the
// position in the whole header. A zero len yields nullopt.
std::optional<size_t> first_nonzero_byte(std::span<const uint8_t> b, size_t from, size_t len) {
    for (size_t i = from; i < from + len; ++i) {
        if (b[i] != 0) return i;
    }
    return std::nullopt;
}

struct RgbaFourcc {
    uint32_t code;
    bool alpha;
};
// The complete set of pixel formats accepted from a socket. A code absent here is refused before
// the general layout rules are consulted.
constexpr RgbaFourcc SOCKET_FOURCCS[] = {
    {video::fourcc_code('A', 'B', '2', '4'), true},
    {video::fourcc_code('X', 'B', '2', '4'), false},
    {video::fourcc_code('A', 'R', '2', '4'), true},
    {video::fourcc_code('X', 'R', '2', '4'), false},
};

// Prefix for header decoding failures; a mismatch between header and descriptor count goes through
// pairing instead, so logs tell the two apart.
base::Error wire(const base::Error& e) {
    return base::Error(fmt::format("DMA-BUF frame socket metadata failed: {}", e.message()));
}
base::Error pairing(std::string msg) {
    return base::Error(fmt::format("DMA-BUF frame socket fd pairing failed: {}", msg));
}

}  // namespace

// Does no validation of its own. A header with more planes than DMABUF_MAX_PLANES still encodes,
// with the surplus left out of the slots but the true count written, and
// decode_dmabuf_frame_metadata then refuses it by that count.
std::array<uint8_t, DMABUF_WIRE_SIZE> encode_dmabuf_frame_header(const DmabufWireHeader& h) {
    // The zero fill matters: reserved bytes and unused plane slots are never written below, and
    // the decoder rejects them if they are not zero.
    std::array<uint8_t, DMABUF_WIRE_SIZE> out{};
    std::span<uint8_t> b(out);
    std::copy(MAGIC_BYTES.begin(), MAGIC_BYTES.end(), out.begin());
    write_le<uint16_t>(b, VERSION, 1);
    write_le<uint16_t>(b, HEADER_LENGTH, DMABUF_WIRE_SIZE);
    write_le<uint32_t>(b, FLAGS, h.flags);
    write_le<uint64_t>(b, FRAME_ID, h.frame_id);
    write_le<uint64_t>(b, PTS_NS, h.pts_ns);
    write_le<uint32_t>(b, WIDTH, h.width);
    write_le<uint32_t>(b, HEIGHT, h.height);
    write_le<uint32_t>(b, FOURCC, h.fourcc);
    write_le<uint32_t>(b, PLANE_COUNT, static_cast<uint32_t>(h.planes.size()));
    write_le<uint64_t>(b, MODIFIER, h.modifier);
    for (size_t i = 0; i < h.planes.size() && i < video::DMABUF_MAX_PLANES; ++i) {
        write_le<uint64_t>(b, PLANES + PLANE_SLOT * i + PLANE_OFFSET, h.planes[i].offset);
        write_le<uint32_t>(b, PLANES + PLANE_SLOT * i + PLANE_STRIDE, h.planes[i].stride);
    }
    return out;
}

base::Result<void> validate_dmabuf_socket_frame_layout(
    uint32_t width, uint32_t height, uint32_t fourcc,
    const std::vector<video::DmabufPlaneLayout>& planes) {
    // Bounds come first because the final layout check is the variant that expects them to have
    // been verified already.
    if (auto ok = video::validate_dmabuf_frame_bounds(width, height, planes.size()); !ok) return ok;
    const bool known = std::any_of(std::begin(SOCKET_FOURCCS), std::end(SOCKET_FOURCCS),
                                   [&](const RgbaFourcc& f) { return f.code == fourcc; });
    if (!known) return base::fail(fmt::format("unsupported DMA-BUF fourcc 0x{:08x}", fourcc));
    return video::validate_dmabuf_known_frame_layout_after_bounds(fourcc, width, height, planes);
}

// Turns the raw header into metadata, going from the cheapest structural checks to the layout
// rules. Nothing is returned unless all of them pass, and descriptors play no part here.
base::Result<DmabufFrameMetadata> decode_dmabuf_frame_metadata(std::span<const uint8_t> b) {
    auto fail = [](std::string m) { return std::unexpected(base::Error(std::move(m))); };
    // The fixed-offset reads below do no checking themselves and rely on this exact size.
    if (b.size() != DMABUF_WIRE_SIZE) {
        return fail(fmt::format("DMA-BUF frame wire metadata must be {} bytes, got {}",
                                DMABUF_WIRE_SIZE, b.size()));
    }
    if (!std::equal(MAGIC_BYTES.begin(), MAGIC_BYTES.end(), b.begin())) {
        return fail("DMA-BUF frame wire metadata has an invalid magic");
    }
    if (auto v = read_le<uint16_t>(b, VERSION); v != 1) {
        return fail(fmt::format("unsupported DMA-BUF frame wire metadata version {}", v));
    }
    if (auto len = read_le<uint16_t>(b, HEADER_LENGTH); len != DMABUF_WIRE_SIZE) {
        return fail(fmt::format("DMA-BUF frame wire metadata declares {} bytes, expected {}", len,
                                DMABUF_WIRE_SIZE));
    }
    const auto flags = read_le<uint32_t>(b, FLAGS);
    // Only the values 0 and 1 pass. A new flag bit must be admitted here first, or headers using
    // it are refused as unknown.
    if (flags >= 2) {
        return fail(fmt::format("DMA-BUF frame wire metadata has unknown flags 0x{:08x}", flags));
    }
    const auto count = read_le<uint32_t>(b, PLANE_COUNT);
    // Must precede the loop, which visits only DMABUF_MAX_PLANES slots and would silently drop
    // planes beyond that. A count of zero gets past this point and is left to the layout check.
    if (count > video::DMABUF_MAX_PLANES) {
        return fail(fmt::format("DMA-BUF frame wire metadata declares {} plane(s), max is {}",
                                count, video::DMABUF_MAX_PLANES));
    }
    DmabufFrameMetadata m;
    for (size_t i = 0; i < video::DMABUF_MAX_PLANES; ++i) {
        const size_t slot = PLANES + PLANE_SLOT * i;
        // A used slot is checked only in its four reserved bytes, an unused one in full. With a
        // count of 1, slot 0 may carry an offset and stride while every later slot must be
        // entirely zero.
        const auto nonzero = i < count ? first_nonzero_byte(b, slot + PLANE_RESERVED, 4)
                                       : first_nonzero_byte(b, slot, PLANE_SLOT);
        if (nonzero) {
            return fail(fmt::format(
                "DMA-BUF frame wire metadata has non-zero reserved byte at offset {}", *nonzero));
        }
        if (i < count) {
            m.planes.push_back({read_le<uint64_t>(b, slot + PLANE_OFFSET),
                                read_le<uint32_t>(b, slot + PLANE_STRIDE)});
        }
    }
    m.frame_id = read_le<uint64_t>(b, FRAME_ID);
    m.pts = base::Duration::from_nanos(read_le<uint64_t>(b, PTS_NS));
    m.width = read_le<uint32_t>(b, WIDTH);
    m.height = read_le<uint32_t>(b, HEIGHT);
    m.fourcc = read_le<uint32_t>(b, FOURCC);
    m.modifier = read_le<uint64_t>(b, MODIFIER);
    m.acquire_fence = (flags & DMABUF_FLAG_ACQUIRE_FENCE) != 0;
    // Runs last because it needs the dimensions, the format and the full plane list together.
    if (auto ok = validate_dmabuf_socket_frame_layout(m.width, m.height, m.fourcc, m.planes); !ok) {
        return fail(fmt::format("invalid DMA-BUF frame wire layout: {}", ok.error().message()));
    }
    return m;
}

// Takes one datagram per call and pairs its header with the descriptors sent alongside. The sender
// must pass the plane descriptors in plane order and the acquire fence, if declared, last. On
// success the message owns them all.
base::Result<DmabufFrameMessage> receive_dmabuf_frame_message(int socket_fd) {
    std::array<uint8_t, DMABUF_WIRE_SIZE> payload{};
    // One control message with five descriptors: the kernel can fit six.
    alignas(cmsghdr) std::array<uint8_t, CMSG_SPACE(sizeof(int) * DMABUF_MAX_FDS)> control{};
    // On 64-bit Linux this is a 16-byte header plus 20 bytes of descriptors padded to 24. The 4
    // bytes of padding are where a sixth descriptor can land without truncation, hence the
    // separate count check after the loop.
    static_assert(sizeof(control) == 40);
    iovec iov{payload.data(), payload.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    ssize_t n = 0;
    do {
        // MSG_CMSG_CLOEXEC sets close-on-exec as the descriptors are installed, leaving no gap in
        // which a concurrent fork and exec could inherit them. A signal arriving before any data
        // only restarts the call.
        n = ::recvmsg(socket_fd, &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        // Saved first because the formatting below may itself change errno.
        const int err = errno;
        return std::unexpected(base::Error::from_errno(err).context(fmt::format(
            "DMA-BUF frame socket I/O failed: {}", base::Error::from_errno(err).message())));
    }
    // Owned from here: every early return closes them.
    std::vector<base::UniqueFd> fds;
    // Holds the first problem found. The loop carries on after an error instead of returning, so
    // that descriptors in later control messages are also collected into fds and closed.
    std::optional<base::Error> bad;
    const auto* base_ptr = control.data();
    // After recvmsg, msg_controllen holds the length the kernel filled in, not the capacity passed
    // in.
    const auto* end_ptr = base_ptr + std::min<size_t>(msg.msg_controllen, control.size());
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        const auto* cp = reinterpret_cast<const uint8_t*>(c);
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) {
            if (!bad) {
                bad = base::Error(fmt::format(
                    "DMA-BUF frame socket received unexpected control message level={} type={}",
                    c->cmsg_level, c->cmsg_type));
            }
            // Descriptors of other kinds are not ours to keep, but rights are still closed below.
            continue;
        }
        const size_t len = c->cmsg_len;
        // The payload must be a whole number of ints inside the received bytes. With a 16-byte
        // header, a length of 28 means three descriptors, while 30 leaves 14 bytes, which is not a
        // multiple of 4 and is malformed.
        if (len < CMSG_LEN(0) || (len - CMSG_LEN(0)) % sizeof(int) != 0 || cp + len > end_ptr) {
            if (!bad) bad = base::Error("DMA-BUF frame socket control message was malformed");
            // Only the part inside the buffer can hold descriptors we were given.
            const size_t inside = std::min<size_t>(len, size_t(end_ptr - cp));
            if (inside <= CMSG_LEN(0)) continue;
            const size_t count = (inside - CMSG_LEN(0)) / sizeof(int);
            // These descriptors are gathered only to be closed: bad is set, so the function
            // returns an error after the loop. For the length of 30, the three whole ints are
            // taken and the 2 odd bytes ignored.
            for (size_t i = 0; i < count; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                if (fd >= 0) fds.emplace_back(fd);
            }
            continue;
        }
        const size_t count = (len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            if (fd < 0) {
                if (!bad) bad = base::Error("DMA-BUF frame socket control message was malformed");
                continue;
            }
            fds.emplace_back(fd);
        }
    }
    // Checked before the count and truncation tests, so a malformed control message is the error
    // reported when several apply.
    if (bad) return std::unexpected(*bad);
    if (fds.size() > DMABUF_MAX_FDS) {
        return base::fail(fmt::format("DMA-BUF frame socket received {} fd(s), max accepted is {}",
                                      fds.size(), DMABUF_MAX_FDS));
    }
    // Some descriptors may have arrived even though others were cut off; those already in fds are
    // closed on return.
    if (msg.msg_flags & MSG_CTRUNC) {
        return base::fail(
            "DMA-BUF frame socket control message was truncated before all fds arrived");
    }
    // A short datagram would otherwise be decoded with the zero fill of payload as its tail. A
    // return of 0, as when a connected peer has closed, also ends here.
    if (size_t(n) != DMABUF_WIRE_SIZE) {
        return base::fail(fmt::format("DMA-BUF frame socket metadata must be {} bytes, got {}",
                                      DMABUF_WIRE_SIZE, n));
    }
    auto metadata = decode_dmabuf_frame_metadata(std::span<const uint8_t>(payload));
    if (!metadata) return std::unexpected(wire(metadata.error()));
    // Two planes with a declared fence need exactly three descriptors. Both a shortage and a
    // surplus are errors, since the roles are known only by position.
    const size_t expected = metadata->planes.size() + (metadata->acquire_fence ? 1 : 0);
    if (fds.size() != expected) {
        return std::unexpected(pairing(fmt::format(
            "DMA-BUF frame metadata expects {} total fd(s), received {}", expected, fds.size())));
    }
    DmabufFrameMessage out;
    out.metadata = std::move(*metadata);
    // The fence is taken off the back first, so that what remains in fds is exactly the plane list
    // in order.
    if (out.metadata.acquire_fence) {
        out.fds.acquire_fence = std::move(fds.back());
        fds.pop_back();
    }
    out.fds.planes = std::move(fds);
    return out;
}

// Kept apart from decoding because a missing fence is a valid frame unless the caller asks for
// strict mode.
base::Result<void> validate_dmabuf_acquire_fence_policy(const DmabufFrameMetadata& m, bool strict) {
    if (strict && !m.acquire_fence) {
        return base::fail("DMA-BUF strict-sync mode requires an acquire fence on every frame");
    }
    return {};
}

// Consumes the message: its descriptors move into the frame, or are closed if any check fails. The
// pairing and layout are tested again here, so the function does not depend on the message having
// come from receive_dmabuf_frame_message.
base::Result<video::GpuResidentFrame> dmabuf_frame_from_received_frame(DmabufFrameMessage message) {
    auto& m = message.metadata;
    auto& fds = message.fds;
    auto fail = [](std::string s) { return std::unexpected(base::Error(std::move(s))); };
    // The loop that builds the planes indexes both lists with one counter, so their lengths must
    // agree first.
    if (fds.planes.size() != m.planes.size()) {
        return fail(fmt::format("DMA-BUF frame metadata expects {} plane fd(s), received {}",
                                m.planes.size(), fds.planes.size()));
    }
    if (m.acquire_fence && !fds.acquire_fence) {
        return fail(
            "DMA-BUF frame metadata declares an acquire fence but no fence fd was received");
    }
    if (!m.acquire_fence && fds.acquire_fence) {
        return fail("DMA-BUF frame received an acquire fence fd but metadata did not declare one");
    }
    if (auto ok = validate_dmabuf_socket_frame_layout(m.width, m.height, m.fourcc, m.planes); !ok) {
        return fail(fmt::format("invalid DMA-BUF frame metadata: {}", ok.error().message()));
    }
    video::DmabufFrameDescriptor d;
    d.width = m.width;
    d.height = m.height;
    d.fourcc = m.fourcc;
    d.modifier = m.modifier;
    for (size_t i = 0; i < m.planes.size(); ++i) {
        // Ownership moves into the shared pointer, leaving fds.planes[i] empty; from here on the
        // descriptor is reached through d.planes.
        d.planes.push_back({std::make_shared<const base::UniqueFd>(std::move(fds.planes[i])),
                            m.planes[i].offset, m.planes[i].stride});
    }
    // An unreadable backing identity rejects the frame.
    auto topology = video::dmabuf_plane_memory_topology(d.planes);
    if (!topology)
        return fail(fmt::format("invalid DMA-BUF frame metadata: {}", topology.error().message()));
    // The header's layout must lie inside the buffer it names: the import
    // would otherwise read past it. A descriptor without a size (a pipe, a
    // socket, a directory) is no buffer at all. The size comes from the
    // metadata: the descriptor shares its file offset with the sender, so
    // seeking it would move the sender's. Only a buffer whose metadata gives
    // no size is asked by seeking to its end, which a DMA-BUF answers
    // without moving the offset.
    for (size_t i = 0; i < d.planes.size(); ++i) {
        const int fd = d.planes[i].fd->get();
        struct stat st {};
        // Stays -1 if fstat fails or the type is excluded, and lseek also gives -1 on failure, so
        // one test below covers every case. A size of 0 gets through that test and is judged by
        // the end comparison.
        off_t size = -1;
        if (::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode) && !S_ISFIFO(st.st_mode) &&
            !S_ISSOCK(st.st_mode))
            size = S_ISREG(st.st_mode) || st.st_size > 0 ? st.st_size : ::lseek(fd, 0, SEEK_END);
        if (size < 0) {
            return fail(fmt::format(
                "invalid DMA-BUF frame metadata: DMA-BUF plane {} descriptor is not a buffer", i));
        }
        // Modifier 0 is the linear layout, where rows simply follow one another: offset 0, height
        // 1080 and stride 7680 end at byte 8294400. Other modifiers arrange memory in ways that
        // height times stride does not describe, so only the plane's first byte is required to be
        // inside. Widening height keeps the product out of 32-bit arithmetic.
        const uint64_t end = m.modifier == 0
                                 ? d.planes[i].offset + uint64_t{m.height} * d.planes[i].stride
                                 : d.planes[i].offset + 1;
        if (end > uint64_t(size)) {
            return fail(fmt::format(
                "invalid DMA-BUF frame metadata: DMA-BUF plane {} ends at byte {}, past its "
                "{}-byte buffer",
                i, end, size));
        }
    }
    d.plane_memory_topology = *topology;
    // Justified by the layout validation above; it must not be set on a path that skips that
    // check.
    d.validated_layout = video::DmabufValidatedLayout::Known;
    if (fds.acquire_fence) {
        d.acquire_fence = std::make_shared<const base::UniqueFd>(std::move(*fds.acquire_fence));
    }
    return video::GpuResidentFrame::create(m.frame_id, m.pts, std::move(d));
}

// Asks the kernel for a sync_file that signals once the buffer's pending writes are done, which is
// what a reader has to wait for. The caller owns the returned descriptor; dmabuf_fd is only
// borrowed and stays open.
base::Result<base::UniqueFd> export_sync_file_from_dma_buf(int dmabuf_fd) {
    dma_buf_export_sync_file req{};
    req.flags = DMA_BUF_SYNC_READ;
    // Starts invalid, so a call that succeeds without filling in a descriptor is caught below
    // instead of passing off descriptor 0 as the fence.
    req.fd = -1;
    if (::ioctl(dmabuf_fd, DMA_BUF_IOCTL_EXPORT_SYNC_FILE, &req) != 0) {
        return std::unexpected(base::Error::from_errno(errno));
    }
    if (req.fd < 0) {
        return base::fail("DMA_BUF_IOCTL_EXPORT_SYNC_FILE returned an invalid sync_file fd");
    }
    // Wrapped before the fcntl call so that a failure there still closes it.
    base::UniqueFd fence(req.fd);
    if (::fcntl(fence.get(), F_SETFD, FD_CLOEXEC) != 0) {
        return std::unexpected(base::Error::from_errno(errno));
    }
    return fence;
}

// Strict mode is opt-in: an unset variable, an empty one or an unlisted word such as "enabled" all
// give false, with no error raised. The environment is read afresh on each call.
bool dmabuf_require_acquire_fence_from_env() {
    const char* v = std::getenv("VANTREL_DMABUF_REQUIRE_ACQUIRE_FENCE");
    if (!v) return false;
    // Normalising first lets the list below hold lower-case spellings only, so "Strict" with a
    // trailing space still matches.
    const std::string s = base::text::ascii_lower(base::text::trim_whitespace(v));
    for (const char* yes : {"1", "on", "yes", "true", "strict", "require", "required"}) {
        if (s == yes) return true;
    }
    return false;
}

}  // namespace vantrel::media::live::dmabuf
