// libFuzzer target for the DMA-BUF frame datagram: the header decoder, and the
// receive path with the input's first byte choosing how many memfd
// descriptors ride along. Every descriptor received must be closed again.
// With VANTREL_DMABUF_FUZZ_SEEDS=<dir> set it first writes its seeds there.
#include <dirent.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "media/live/dmabuf/dmabuf_socket.h"

using namespace vantrel::media::video;
using namespace vantrel::media::live::dmabuf;

namespace {

// Reports each level as disabled and discards what is written, so rejected inputs leave no log
// output.
class QuietSink : public vantrel::base::log::Sink {
  public:
    bool enabled(vantrel::base::log::Level, std::string_view) const override { return false; }
    void write(vantrel::base::log::Level, std::string_view, std::string_view) override {}
};

// Counts the entries "." and ".." and the descriptor opendir itself holds, so the result means
// something only when compared with another call.
int fd_count() {
    int n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    while (::readdir(d)) ++n;
    ::closedir(d);
    return n;
}

// Stays open for the whole process. SCM_RIGHTS hands the receiver new descriptors, so closing
// those leaves this one usable for the next input.
int memfd = -1;

// Each seed is one selector byte followed by an encoded header, the same split
// LLVMFuzzerTestOneInput undoes.
std::vector<std::vector<uint8_t>> seeds() {
    std::vector<std::vector<uint8_t>> out;
    DmabufWireHeader h;
    h.width = 16;
    h.height = 16;
    h.fourcc = fourcc_code('A', 'B', '2', '4');
    h.planes = {{0, 64}};
    // These counts are below 8, so the modulo in the target passes them through unchanged.
    for (uint8_t fds : {0, 1, 2, 6}) {
        auto b = encode_dmabuf_frame_header(h);
        std::vector<uint8_t> s{fds};
        s.insert(s.end(), b.begin(), b.end());
        out.push_back(s);
    }
    h.flags = 1;
    auto b = encode_dmabuf_frame_header(h);
    std::vector<uint8_t> s{2};
    s.insert(s.end(), b.begin(), b.end());
    out.push_back(s);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static QuietSink sink;
    vantrel::base::log::install(&sink);
    memfd = ::memfd_create("fuzz-plane", MFD_CLOEXEC);
    (void)::ftruncate(memfd, 16 * 16 * 4);
    if (const char* dir = std::getenv("VANTREL_DMABUF_FUZZ_SEEDS")) {
        int i = 0;
        // Writes seed-0 to seed-4. The directory must already exist, as ofstream creates no
        // directories.
        for (const auto& seed : seeds()) {
            std::ofstream out(std::string(dir) + "/seed-" + std::to_string(i++), std::ios::binary);
            out.write(reinterpret_cast<const char*>(seed.data()), std::streamsize(seed.size()));
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // Gives 0 to 7, so a first byte of 13 sends 5 descriptors; the control buffer has room for 8.
    const unsigned nfds = data[0] % 8;
    std::span<const uint8_t> payload(data + 1, size - 1);
    if (auto m = decode_dmabuf_frame_metadata(payload)) {
        // What the decoder accepts, the layout rules accept too.
        if (m->planes.empty() || m->planes.size() > 4 ||
            !validate_dmabuf_socket_frame_layout(m->width, m->height, m->fourcc, m->planes)) {
            std::abort();
        }
    }
    // Taken before the socket pair opens. The inner block closes the sockets and drops the
    // received message before the second count, so a difference is a descriptor left open or
    // closed once too often.
    const int before = fd_count();
    {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
        vantrel::base::UniqueFd a(sv[0]), b(sv[1]);
        // Longer payloads are cut to 4096 bytes for the socket path only; the decoder above saw
        // them whole.
        iovec iov{const_cast<uint8_t*>(payload.data()), std::min<size_t>(payload.size(), 4096)};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        std::vector<uint8_t> control(CMSG_SPACE(sizeof(int) * 8));
        if (nfds > 0) {
            msg.msg_control = control.data();
            msg.msg_controllen = CMSG_SPACE(sizeof(int) * nfds);
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int) * nfds);
            // The same memfd is repeated, yet each entry arrives as its own descriptor and needs
            // its own close.
            std::vector<int> fds(nfds, memfd);
            std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * nfds);
        }
        if (::sendmsg(a.get(), &msg, 0) < 0) std::abort();
        if (auto message = receive_dmabuf_frame_message(b.get())) {
            (void)dmabuf_frame_from_received_frame(std::move(*message));
        }
    }
    if (fd_count() != before) std::abort();
    return 0;
}
