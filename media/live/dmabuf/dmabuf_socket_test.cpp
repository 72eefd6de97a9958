/*
 * Exercises the frame header decoding, descriptor passing, lease files, socket path claims and the
 * receiver's worker, using real sockets, files and child processes. Most cases start from one
 * valid header or a fresh temporary directory, break a single thing, and look for a fragment of
 * the expected error. Leaks are found by comparing counts of open descriptors, so the point where
 * a baseline is taken matters. Some tests change state belonging to the whole process, namely an
 * environment variable and the working directory, and put it back. Cases that need a second user
 * run only as root.
 */
#include "media/live/dmabuf/dmabuf_socket.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/test_time.h"
#include "media/live/dmabuf/dmabuf_sender.h"

namespace vantrel::media::live::dmabuf {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint32_t AB24 = video::fourcc_code('A', 'B', '2', '4');

// The starting point that tests edit. With four bytes a pixel, width 64 gives a stride of 256, and
// 32 rows make 8192 bytes, the size of the buffers used with it. A caller that changes the width
// later must set the stride itself.
DmabufWireHeader valid_header(uint32_t w = 64, uint32_t h = 32) {
    DmabufWireHeader hd;
    hd.frame_id = 7;
    hd.pts_ns = 1'500'000'000;
    hd.width = w;
    hd.height = h;
    hd.fourcc = AB24;
    hd.planes = {{0, w * 4}};
    return hd;
}

// The iterator's own descriptor is counted too. It is there in every call, so differences between
// two counts are right although a single count is one too high.
size_t open_fd_count() {
    size_t n = 0;
    for (auto& e : fs::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

// Declared first in the tests so that it is destroyed last, after sockets and receivers inside it
// have cleaned up. Children that leave through _exit do not run this destructor, so they cannot
// delete the parent's directory.
struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/vantrel-dmabuf-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Each case changes the header before encoding, the bytes after it, or neither. Wanted messages
// are matched as fragments, so added context does not break them.
TEST(DmabufWire, DecodesAValidHeaderAndReportsTheFirstBrokenRule) {
    const auto ok = decode_dmabuf_frame_metadata(encode_dmabuf_frame_header(valid_header()));
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(ok->frame_id, 7u);
    EXPECT_EQ(ok->pts, base::Duration::from_millis(1500));
    EXPECT_EQ(ok->planes, (std::vector<video::DmabufPlaneLayout>{{0, 256}}));

    // Bytes written over the encoded header: (offset, value).
    using Patch = std::vector<std::pair<size_t, uint8_t>>;
    struct Case {
        const char* name;
        std::function<void(DmabufWireHeader&)> header;
        Patch bytes;
        std::string error;  // empty: accepted
    };
    // The first case damages five places at once and expects the magic to be named, which fixes
    // that check as the first. The others mostly break one rule, so the message shows which check
    // fired.
    const std::vector<Case> cases = {
        {"everything wrong reports the magic",
         {},
         {{0, 'X'}, {8, 9}, {10, 1}, {12, 4}, {44, 9}},
         "DMA-BUF frame wire metadata has an invalid magic"},
        {"version", {}, {{8, 2}}, "unsupported DMA-BUF frame wire metadata version 2"},
        {"header length lies",
         {},
         {{10, 200}},
         "DMA-BUF frame wire metadata declares 200 bytes, expected 120"},
        {"fence flag is known", [](DmabufWireHeader& h) { h.flags = 1; }, {}, ""},
        {"unknown flag",
         [](DmabufWireHeader& h) { h.flags = 2; },
         {},
         "DMA-BUF frame wire metadata has unknown flags 0x00000002"},
        {"no planes",
         [](DmabufWireHeader& h) { h.planes.clear(); },
         {},
         "invalid DMA-BUF frame wire layout: DMA-BUF frame has no planes"},
        {"five planes", {}, {{44, 5}}, "DMA-BUF frame wire metadata declares 5 plane(s), max is 4"},
        {"plane 0 reserved", {}, {{70, 1}}, "non-zero reserved byte at offset 70"},
        {"unused slot", {}, {{72, 1}}, "non-zero reserved byte at offset 72"},
        {"two planes for a one-plane format",
         [](DmabufWireHeader& h) {
             // The second plane is well formed by itself; only the count is wrong for this format.
             h.planes.push_back({0, 256});
         },
         {},
         "DMA-BUF fourcc AB24 expects 1 plane(s), got 2"},
        {"zero width",
         [](DmabufWireHeader& h) { h.width = 0; },
         {},
         "DMA-BUF frame dimensions must be non-zero, got 0x32"},
        {"largest width",
         [](DmabufWireHeader& h) {
             // The limit itself must pass. The stride follows as 16384 * 4 = 65536, and 32 such
             // rows come to 2 MiB, far below the size cap.
             h.width = 16384;
             h.planes = {{0, 65536}};
         },
         {},
         ""},
        {"too wide",
         [](DmabufWireHeader& h) {
             // One pixel over the limit, with the matching stride of 16385 * 4 = 65540, so that
             // the width and not the stride is at fault.
             h.width = 16385;
             h.planes = {{0, 65540}};
         },
         {},
         "DMA-BUF frame dimensions 16385x32 exceed max dimension 16384"},
        {"smallest frame",
         [](DmabufWireHeader& h) {
             // One pixel needs one row of four bytes, the least a frame can have.
             h.width = h.height = 1;
             h.planes = {{0, 4}};
         },
         {},
         ""},
        {"NV12 is not for the socket",
         [](DmabufWireHeader& h) { h.fourcc = video::DRM_FORMAT_NV12_CODE; },
         {},
         "unsupported DMA-BUF fourcc 0x3231564e"},
        {"stride lies",
         [](DmabufWireHeader& h) {
             // One byte less than the 64 * 4 = 256 that a row needs.
             h.planes = {{0, 255}};
         },
         {},
         "DMA-BUF plane 0 stride 255 is smaller than minimum 256"},
        {"unaligned offset",
         [](DmabufWireHeader& h) {
             h.planes = {{2, 256}};
         },
         {},
         "DMA-BUF plane 0 offset 2 is not 4-byte aligned"},
        {"offset overflows",
         [](DmabufWireHeader& h) {
             // UINT64_MAX - 3 is a multiple of 4, so it gets past the alignment rule, and adding
             // the plane's bytes then runs over 64 bits. A sum allowed to wrap would look small
             // and pass.
             h.planes = {{UINT64_MAX - 3, 256}};
         },
         {},
         "DMA-BUF plane 0 layout overflows"},
        {"past 512 MiB",
         [](DmabufWireHeader& h) {
             // The 32 rows take 8192 bytes but the offset leaves room for 31, so the plane ends
             // 256 bytes past the cap: 536870912 + 256 = 536871168.
             h.planes = {{536870912 - 256 * 31, 256}};
         },
         {},
         "DMA-BUF plane 0 spans 536871168 bytes, max is 536870912"},
        {"exactly 512 MiB",
         [](DmabufWireHeader& h) {
             // One row earlier than the case before, so the plane ends exactly at the cap, which
             // is allowed.
             h.planes = {{536870912 - 256 * 32, 256}};
         },
         {},
         ""},
    };
    for (const auto& c : cases) {
        auto h = valid_header();
        // Cases written with {} hold an empty function, and calling one would throw.
        if (c.header) c.header(h);
        auto bytes = encode_dmabuf_frame_header(h);
        // Patched after encoding, so values that the encoder would not write itself can be tested.
        for (const auto& [at, value] : c.bytes) bytes[at] = value;
        const auto r = decode_dmabuf_frame_metadata(bytes);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.name << ": " << r.error().message();
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_NE(r.error().message().find(c.error), std::string::npos)
                << c.name << ": " << r.error().message();
        }
    }
    // One byte short of the 120-byte header. The encoded temporary lives until the end of the
    // whole expression, so the span is still valid during the call.
    EXPECT_FALSE(decode_dmabuf_frame_metadata(
        std::span<const uint8_t>(encode_dmabuf_frame_header(valid_header()).data(), 119)));
}

// One datagram over a socket pair with the given descriptors, received as the worker does.
base::Result<DmabufFrameMessage> round_trip(std::span<const uint8_t> payload,
                                            const std::vector<int>& fds) {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sv), 0);
    // Both ends are closed on return, whether or not the message was accepted, so they do not
    // disturb the caller's descriptor count.
    base::UniqueFd a(sv[0]), b(sv[1]);
    iovec iov{const_cast<uint8_t*>(payload.data()), payload.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // Sized for at least one descriptor so the buffer is never empty; it is attached to the
    // message only when there is something to send.
    std::vector<uint8_t> control(CMSG_SPACE(sizeof(int) * std::max<size_t>(fds.size(), 1)));
    if (!fds.empty()) {
        msg.msg_control = control.data();
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        // CMSG_LEN leaves out the padding at the end that CMSG_SPACE includes. The kernel works
        // out the number of descriptors from this length, so the padded size could make it read
        // more than were given.
        c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
    }
    // An empty datagram is sent successfully with a result of 0, so zero must count as success.
    EXPECT_GE(::sendmsg(a.get(), &msg, 0), 0);
    return receive_dmabuf_frame_message(b.get());
}

// Every case runs the receive step and then the conversion to a frame, and afterwards the number
// of open descriptors must be back at its start, for accepted and rejected messages alike.
TEST(DmabufWire, PairsDescriptorsAndClosesEveryOneThatIsRejected) {
    auto buffer = SenderBuffer::memfd(64 * 4 * 32);
    ASSERT_TRUE(buffer);
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    base::UniqueFd pr(pipe_fds[0]), pw(pipe_fds[1]);
    TempDir dir;
    base::UniqueFd regular(::open((dir.path / "f").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600));
    // A regular file is an acceptable kind of descriptor here; at 16 bytes it is meant to fail on
    // size.
    ASSERT_EQ(::ftruncate(regular.get(), 16), 0);
    base::UniqueFd directory(::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int m = buffer->fd();

    auto header = [](auto edit) {
        auto h = valid_header();
        edit(h);
        return encode_dmabuf_frame_header(h);
    };
    // These encoded headers are named variables because the cases hold spans into them and must
    // not outlive them.
    const auto plain = header([](auto&) {});
    const auto fenced = header([](auto& h) { h.flags = 1; });
    // The rows take 256 * 32 = 8192 bytes, so starting at 4096 the plane ends at 12288 in a buffer
    // of 8192.
    const auto past_end = header([](auto& h) { h.planes = {{4096, 256}}; });
    // The stride is legal for the width, but 512 * 32 = 16384 is twice the buffer. Only a
    // comparison with the real descriptor's size can find this.
    const auto wide_stride = header([](auto& h) { h.planes = {{0, 512}}; });
    struct Case {
        const char* name;
        std::span<const uint8_t> payload;
        std::vector<int> fds;
        std::string error;  // empty: a frame
    };
    // Seven descriptors sent still give a report of 6, so the number in that message is what the
    // receiver took in, not what the sender passed.
    const std::vector<Case> cases = {
        {"memfd plane", plain, {m}, ""},
        {"no descriptor", plain, {}, "expects 1 total fd(s), received 0"},
        {"two descriptors", plain, {m, m}, "expects 1 total fd(s), received 2"},
        {"six descriptors", plain, {m, m, m, m, m, m}, "received 6 fd(s), max accepted is 5"},
        {"seven descriptors", plain, {m, m, m, m, m, m, m}, "received 6 fd(s), max accepted is 5"},
        {"fence declared, not sent", fenced, {m}, "expects 2 total fd(s), received 1"},
        {"short datagram",
         std::span<const uint8_t>(plain.data(), 119),
         {m},
         "metadata must be 120 bytes, got 119"},
        {"empty datagram", std::span<const uint8_t>(), {m}, "metadata must be 120 bytes, got 0"},
        {"offset past the buffer", past_end, {m}, "past its 8192-byte buffer"},
        {"stride past the buffer",
         wide_stride,
         {m},
         "ends at byte 16384, past its 8192-byte buffer"},
        {"a pipe", plain, {pw.get()}, "plane 0 descriptor is not a buffer"},
        {"a directory", plain, {directory.get()}, "plane 0 descriptor is not a buffer"},
        {"a small regular file", plain, {regular.get()}, "past its 16-byte buffer"},
    };
    // Taken after the buffer, pipe, file and directory are open, so that what remains to be seen
    // is the effect of each round trip.
    const size_t before = open_fd_count();
    for (const auto& c : cases) {
        auto message = round_trip(c.payload, c.fds);
        // An error from receiving is carried over, so the checks below serve both stages.
        base::Result<video::GpuResidentFrame> frame =
            message ? dmabuf_frame_from_received_frame(std::move(*message))
                    : base::Result<video::GpuResidentFrame>(std::unexpected(message.error()));
        if (c.error.empty()) {
            ASSERT_TRUE(frame) << c.name << ": " << frame.error().message();
            EXPECT_EQ(frame->descriptor->width(), 64u);
            EXPECT_EQ(frame->identity, 7u);
        } else {
            ASSERT_FALSE(frame) << c.name;
            EXPECT_NE(frame.error().message().find(c.error), std::string::npos)
                << c.name << ": " << frame.error().message();
        }
        // Replacing the result drops an accepted frame and its descriptor before the count;
        // otherwise the good case would look like a leak.
        frame = std::unexpected(base::Error("dropped"));
        EXPECT_EQ(open_fd_count(), before) << c.name << " leaked a descriptor";
    }
    // The received descriptor shares the sender's file offset: checking the
    // buffer's size leaves it where the sender put it.
    ASSERT_EQ(::lseek(m, 100, SEEK_SET), 100);
    auto message = round_trip(plain, {m});
    ASSERT_TRUE(message);
    ASSERT_TRUE(dmabuf_frame_from_received_frame(std::move(*message)));
    // Seeking by 0 from the current position reads the offset without moving it. A size check that
    // had sought to the end would show up here as 8192 instead of 100.
    EXPECT_EQ(::lseek(m, 0, SEEK_CUR), 100);
}

TEST(DmabufWire, StrictSyncSwitchAcceptsOnlyTheNamedWords) {
    // Spaces around the word and its letter case do not matter, but "enabled" is not among the
    // accepted words and leaves the switch off.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"  Yes ", true}, {"1", true},        {"REQUIRED", true}, {"0", false},
        {"false", false}, {"enabled", false}, {"", false}};
    for (auto [value, strict] : cases) {
        ::setenv("VANTREL_DMABUF_REQUIRE_ACQUIRE_FENCE", value, 1);
        EXPECT_EQ(dmabuf_require_acquire_fence_from_env(), strict) << '"' << value << '"';
    }
    ::unsetenv("VANTREL_DMABUF_REQUIRE_ACQUIRE_FENCE");
    // An unset variable means off, the same as an empty one.
    EXPECT_FALSE(dmabuf_require_acquire_fence_from_env());
    DmabufFrameMetadata m;
    // In strict mode a frame without an acquire fence is refused; the same metadata with the flag
    // set passes.
    EXPECT_FALSE(validate_dmabuf_acquire_fence_policy(m, true));
    m.acquire_fence = true;
    EXPECT_TRUE(validate_dmabuf_acquire_fence_policy(m, true));
}

TEST(DmabufLease, ParsesOnlyAWholeVersionOneRecord) {
    const SocketOwnerRecord rec{12, 345, 6, 78};
    // The accepted variants are carriage returns, an extra line, a leading plus and a missing last
    // newline. The refused ones are another version, a negative pid, a pid of 2^32, which is one
    // more than 32 bits hold, two swapped lines, and empty text.
    const std::vector<std::pair<std::string, bool>> cases = {
        {format_socket_owner_record(rec), true},
        {"vantrel-dmabuf-owner-v1\r\npid=12\r\nstart=345\r\ndev=6\r\nino=78\r\n", true},
        {format_socket_owner_record(rec) + "extra=1\n", true},
        {"vantrel-dmabuf-owner-v1\npid=+12\nstart=345\ndev=6\nino=78", true},
        {"vantrel-dmabuf-owner-v2\npid=12\nstart=345\ndev=6\nino=78\n", false},
        {"vantrel-dmabuf-owner-v1\npid=-12\nstart=345\ndev=6\nino=78\n", false},
        {"vantrel-dmabuf-owner-v1\npid=4294967296\nstart=345\ndev=6\nino=78\n", false},
        {"vantrel-dmabuf-owner-v1\nstart=345\npid=12\ndev=6\nino=78\n", false},
        {"", false},
    };
    for (const auto& [text, parses] : cases) {
        const auto r = parse_socket_owner_record(text);
        EXPECT_EQ(r.has_value(), parses) << text;
        if (parses && r) {
            EXPECT_EQ(*r, rec) << text;
        }
    }
}

// Each file is one that acquire() must turn down before using it, and it must still be there
// afterwards: a refused claim has no right to delete a file it did not make.
TEST(DmabufLease, RefusesAnUnsafeLeaseFile) {
    TempDir dir;
    const auto sock = dir.path / "s.sock";
    const auto lease = dir.path / "s.sock.vantrel-owner";
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"group readable",
         [&] {
             // The mode is set explicitly after creation, so the result does not depend on the
             // umask.
             std::ofstream(lease) << "";
             fs::permissions(lease, fs::perms(0640));
         },
         "must not grant group or other permissions"},
        {"two links",
         [&] {
             std::ofstream(lease) << "";
             fs::permissions(lease, fs::perms(0600));
             fs::create_hard_link(lease, dir.path / "other");
         },
         "has multiple hard links"},
        {"oversized",
         [&] {
             // One byte more than the 512 that are allowed.
             std::ofstream(lease) << std::string(513, 'x');
             fs::permissions(lease, fs::perms(0600));
         },
         "is oversized"},
        {"symbolic link",
         [&] {
             // The exclusive create reports that the name exists, and the second open then refuses
             // to follow the link, so the failure comes from opening and not from the metadata
             // check.
             std::ofstream(dir.path / "target") << "";
             fs::create_symlink(dir.path / "target", lease);
         },
         "could not open DMA-BUF owner lease"},
        {"another user's",
         [&] {
             std::ofstream(lease) << "";
             fs::permissions(lease, fs::perms(0600));
             // Giving a file away takes root, which is why the loop skips this case otherwise. The
             // mode stays at 0600 so that ownership is the only thing wrong.
             ASSERT_EQ(::chown(lease.c_str(), 65534, 65534), 0);
         },
         "owned by another user"},
    };
    for (const auto& c : cases) {
        if (std::string(c.name) == "another user's" && ::geteuid() != 0) continue;
        // Clears the previous case's files, including the extra link and the link target, since
        // every case uses the same lease name.
        for (auto& e : fs::directory_iterator(dir.path)) fs::remove(e.path());
        c.make();
        auto r = AcquiredSocketLease::acquire(sock);
        ASSERT_FALSE(r) << c.name;
        EXPECT_NE(r.error().message().find(c.error), std::string::npos)
            << c.name << ": " << r.error().message();
        // symlink_status looks at the entry itself, so the symbolic link case is judged by the
        // link and not by its target.
        EXPECT_TRUE(fs::exists(fs::symlink_status(lease))) << c.name << ": lease was removed";
    }
}

// Runs `body` in a child process and returns its exit status.
template <class F>
int in_child(F body) {
    const pid_t pid = ::fork();
    // _exit ends the child without unwinding the stack. A normal return would run destructors on
    // the child's copies of the parent's objects and remove the parent's socket and lease from
    // disk.
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    // This is the raw wait status: an exit code of 0 gives 0, a code of 1 gives 256, and death by
    // a signal is non-zero as well. Compare it with 0 only.
    return status;
}

TEST(DmabufSocketPath, ClaimsPublishesAndReleasesThePath) {
    TempDir dir;
    const auto sock = dir.path / "in.sock";
    {
        auto bound = bind_dmabuf_socket(sock);
        ASSERT_TRUE(bound) << bound.error().report();
        struct stat st {};
        ASSERT_EQ(::lstat(sock.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        std::ifstream in(dir.path / "in.sock.vantrel-owner");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        const auto rec = parse_socket_owner_record(text);
        ASSERT_TRUE(rec);
        EXPECT_EQ(rec->pid, uint32_t(::getpid()));
        // The record was written while the socket was still in staging, so equal inodes show that
        // publication moved that socket and did not make another.
        EXPECT_EQ(rec->inode, st.st_ino);
        // Through a symbolic link in the directory part it is the same path.
        fs::create_directory_symlink(dir.path, dir.path / "alias");
        // The directory part is resolved before the in-process set is consulted, so alias/in.sock
        // and in.sock give the same key.
        auto again = bind_dmabuf_socket(dir.path / "alias" / "in.sock");
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().message(), "DMA-BUF socket path is already bound by this process");
        EXPECT_EQ(again.error().os_error(), EADDRINUSE);
        // Another program claiming the same path is refused by the lease lock
        // (a forked child shares our in-process set, so it goes to the lease).
        EXPECT_EQ(in_child([&] {
                      auto r = AcquiredSocketLease::acquire(sock);
                      return !r && r.error().message() ==
                                         "DMA-BUF socket owner lease is held by another process"
                                 ? 0
                                 : 1;
                  }),
                  0);
        // Neither of the two refused claims may have disturbed the socket in use.
        EXPECT_TRUE(fs::exists(fs::symlink_status(sock)));
    }
    // Released: nothing of ours is left, staging and retired names included.
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(dir.path)) left.push_back(e.path().filename());
    // The link made by the test itself is all that may remain.
    EXPECT_EQ(left, std::vector<std::string>{"alias"});
}

TEST(DmabufSocketPath, ReclaimsOnlyASocketWhoseRecordedOwnerIsDead) {
    TempDir dir;
    const auto sock = dir.path / "in.sock";
    // An owner killed while it held the path leaves socket and lease behind.
    int ready[2];
    // Carries one byte from the child once its bind has finished, so the parent does not kill it
    // too early.
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t owner = ::fork();
    if (owner == 0) {
        auto bound = bind_dmabuf_socket(sock);
        // Reports the outcome as 1 or 0. A bind that failed in the child is thus told apart from a
        // later failure to reclaim.
        char c = bound ? 1 : 0;
        (void)!::write(ready[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 1);
    ::kill(owner, SIGKILL);
    ::waitpid(owner, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    // SIGKILL runs no destructors, so the path is left as after a crash. Waiting for the child
    // above matters too: an unreaped process keeps its /proc entry with the same start ticks and
    // would still count as alive.
    ASSERT_TRUE(fs::exists(fs::symlink_status(sock)));
    {
        // The dead child's record names this socket and its pid and start time no longer match a
        // process, so the claim may replace it.
        auto bound = bind_dmabuf_socket(sock);
        ASSERT_TRUE(bound) << bound.error().report();
    }
    // The new owner was destroyed with the block and took its own socket along.
    EXPECT_FALSE(fs::exists(fs::symlink_status(sock)));

    // A socket with no lease record is nobody's proven leftover: kept.
    base::UniqueFd other(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, sock.c_str());
    ASSERT_EQ(::bind(other.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    // Closing a bound Unix socket does not remove its file, so the path now holds a dead socket
    // that nobody has recorded.
    other.reset();
    auto refused = bind_dmabuf_socket(sock);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "DMA-BUF socket path is active or lacks authenticated stale-owner evidence");
    EXPECT_TRUE(fs::exists(fs::symlink_status(sock)));
    // The refused claim had created a lease on its way; it must take that away again.
    EXPECT_FALSE(fs::exists(dir.path / "in.sock.vantrel-owner"));
}

// Covers paths that are occupied by something else, have no file name, or are too long. None of
// them may leave a trace.
TEST(DmabufSocketPath, RefusesPathsItCannotSafelyOwn) {
    TempDir dir;
    std::ofstream(dir.path / "file") << "x";
    fs::create_symlink(dir.path / "file", dir.path / "link");
    struct Case {
        fs::path path;
        std::string error;
    };
    // The link is refused for being a link, not for what it points to. "sub/" does not exist
    // either, but the missing file name is found first. A name of 120 characters cannot fit into
    // the address whatever the directory is.
    std::vector<Case> cases = {
        {dir.path / "file", "DMA-BUF socket path exists and is not a socket"},
        {dir.path / "link", "DMA-BUF socket path exists and is not a socket"},
        {"/", "DMA-BUF socket path must include a file name"},
        {dir.path / "sub/", "DMA-BUF socket path must include a file name"},
        {dir.path / std::string(120, 'n'), "does not fit a Unix socket address"},
    };
    for (const auto& c : cases) {
        auto r = bind_dmabuf_socket(c.path);
        ASSERT_FALSE(r) << c.path;
        EXPECT_NE(r.error().message().find(c.error), std::string::npos)
            << c.path << ": " << r.error().message();
    }
    // The refused claims must have left both entries as they were, and the lease made for "file"
    // must be gone.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.path / "file")));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.path / "link")));
    EXPECT_FALSE(fs::exists(dir.path / "file.vantrel-owner"));
}

// The operator may put the socket anywhere: a shared folder such as /tmp, or
// the working directory for a bare name. What keeps others out is the socket
// and lease being this user's alone.
TEST(DmabufSocketPath, BindsWhereverItIsToldAndKeepsTheSocketPrivate) {
    TempDir dir;
    const bool root = ::geteuid() == 0;
    fs::create_directory(dir.path / "shared");
    // World-writable with the sticky bit, the mode usual for /tmp.
    fs::permissions(dir.path / "shared", fs::perms(01777));
    if (root) {
        // As root the folder is also given to another user, so the claim is tried in a directory
        // that the process does not own.
        ASSERT_EQ(::chown((dir.path / "shared").c_str(), 65534, 65534), 0);
    }
    const auto cwd = fs::current_path();
    // The working directory belongs to the whole process. It is put back before the result is
    // asserted, so a failure does not leave later tests running in a directory that is about to be
    // deleted.
    fs::current_path(dir.path);
    auto here = bind_dmabuf_socket("here.sock");
    fs::current_path(cwd);
    ASSERT_TRUE(here) << here.error().report();
    auto shared = bind_dmabuf_socket(dir.path / "shared" / "in.sock");
    ASSERT_TRUE(shared) << shared.error().report();
    for (const auto& p : {dir.path / "here.sock", dir.path / "shared" / "in.sock"}) {
        struct stat st {};
        ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
        EXPECT_TRUE(S_ISSOCK(st.st_mode)) << p;
        // Only the permission bits are compared. Both the socket and the lease must be 0600
        // whatever the folder allows.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
        EXPECT_EQ(st.st_uid, ::geteuid()) << p;
        const auto lease = p.string() + ".vantrel-owner";
        ASSERT_EQ(::lstat(lease.c_str(), &st), 0) << lease;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << lease;
    }
    // Switching to another user id below needs root.
    if (!root) return;
    // Another user cannot send a frame to it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group has to change first, because after setuid the process no longer has the right
        // to do so.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        base::UniqueFd s(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const auto target = (dir.path / "shared" / "in.sock").string();
        std::memcpy(addr.sun_path, target.c_str(), target.size());
        const char byte = 0;
        // The exit codes keep the outcomes apart: 0 for a send refused with EACCES, 1 for one that
        // went through, 2 if the user could not be switched, 3 for another error.
        const bool sent =
            ::sendto(s.get(), &byte, 1, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 1;
        ::_exit(sent ? 1 : (errno == EACCES ? 0 : 3));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Checks for a normal exit as well, so a child killed by a signal does not pass.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(DmabufSocketPath, LeavesASymlinkSwappedInWhileStagingAndRefusesTheClaim) {
    TempDir dir;
    const auto sock = dir.path / "in.sock";
    const auto victim = dir.path / "victim";
    std::ofstream(victim) << "keep";
    // What another process could do between the stale check and publication:
    // put a symbolic link where the socket is about to appear.
    auto swap_in_link = [&](AcquiredSocketLease& lease, const SocketOwnerRecord& record) {
        // The writer is called after the socket is staged and just before it is published, so the
        // link appears after every check of the public path has been made.
        fs::create_symlink(victim, sock);
        // The real record is still written, so the claim goes on and fails at publication and
        // nowhere else.
        return lease.write_owner(record);
    };
    auto r = bind_dmabuf_socket_with_owner_writer(sock, swap_in_link);
    ASSERT_FALSE(r);
    // EEXIST comes from the rename that refuses an existing target; a plain rename would have
    // replaced the link without a word.
    EXPECT_EQ(r.error().os_error(), EEXIST) << r.error().report();
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(sock)));
    EXPECT_EQ(fs::read_symlink(sock), victim);
    std::ifstream in(victim);
    // The link's target must keep its content, which shows that nothing was written or renamed
    // through the link.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "keep");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(victim)));
    // Staging directory, staged socket and the lease this claim made are gone.
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(dir.path)) left.push_back(e.path().filename());
    // Directory order is not defined, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"in.sock", "victim"}));
    // The path is not left marked as ours: once the link is gone it binds.
    fs::remove(sock);
    auto again = bind_dmabuf_socket(sock);
    EXPECT_TRUE(again) << again.error().report();
}

TEST(DmabufSocketPath, RetirementPutsBackAFileThatIsNotTheExpectedOne) {
    TempDir dir;
    const auto p = dir.path / "f";
    std::ofstream(p) << "mine";
    struct stat st {};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0);
    // Same device, but an inode number one too high. The first look at the path already finds the
    // difference, so the file is not moved at all.
    const FileIdentity wrong{uint64_t(st.st_dev), uint64_t(st.st_ino) + 1};
    auto r = remove_pinned_path(p, wrong);
    // A mismatch is reported as a successful call with the answer false, not as an error.
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    EXPECT_TRUE(fs::exists(p));
    auto removed = remove_pinned_path(p, {uint64_t(st.st_dev), uint64_t(st.st_ino)});
    ASSERT_TRUE(removed);
    EXPECT_TRUE(*removed);
    // An empty directory shows that no hidden retired name was left behind either.
    EXPECT_TRUE(fs::is_empty(dir.path));
}

// A small producer in the test process: send() paints a buffer, numbers the frame and passes its
// descriptor to the socket path.
struct Sender {
    fs::path path;
    // Two buffers take turns, so painting a frame does not touch the one sent just before; a
    // buffer comes round again two frames later.
    std::vector<SenderBuffer> ring;
    base::UniqueFd sock{::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    uint64_t n = 0;
    explicit Sender(fs::path p) : path(std::move(p)) {
        for (int i = 0; i < 2; ++i) ring.push_back(std::move(*SenderBuffer::memfd(64 * 4 * 32)));
    }
    bool send() {
        auto& b = ring[n % 2];
        fill_moving_pattern(b.bytes(), 64, 32, 256, n);
        auto h = valid_header();
        // The counter moves on with every call, so after a send the number of the last frame is n
        // - 1.
        h.frame_id = n++;
        const int fd = b.fd();
        return bool(send_dmabuf_datagram(sock.get(), path, encode_dmabuf_frame_header(h),
                                         std::span<const int>(&fd, 1)));
    }
};

// Polls every 5 ms until the condition holds. It is tried once more after the deadline, so a
// thread that slept past the end does not fail a condition that has come true meanwhile.
template <class F>
bool eventually(F cond, std::chrono::milliseconds limit = 10000ms) {
    const auto end = vantrel::testing::deadline(limit);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return cond();
}

TEST(DmabufReceiver, SharesOneWorkerAndKeepsTheSocketBoundWhileTheSenderIsAway) {
    TempDir dir;
    const auto sock = dir.path / "in.sock";
    DmabufSocketRegistry registry;
    auto a = registry.connect_socket_receiver(sock);
    ASSERT_TRUE(a) << a.error().report();
    auto b = registry.connect_socket_receiver(sock);
    ASSERT_TRUE(b) << b.error().report();
    // Equal inner pointers show that the second connect joined the first worker and did not bind
    // the path again, which the in-process set would have refused.
    EXPECT_EQ((*a)->shared_inner(), (*b)->shared_inner());
    EXPECT_FALSE((*a)->debug_info());
    EXPECT_TRUE((*a)->is_playing());

    Sender sender(sock);
    // Counted with both handles and the sender's two buffers already open and no frame received
    // yet, so any growth comes from received frames.
    const size_t before = open_fd_count();
    // Frames 0 to 99 at about 16 ms apart, some 1.6 seconds of steady sending. A descriptor kept
    // per frame would add up to a hundred.
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(sender.send());
        std::this_thread::sleep_for(16ms);
    }
    ASSERT_TRUE(eventually([&] {
        auto f = (*a)->latest_gpu_frame();
        return f && f->identity == 99;
    }));
    // Polled through the other handle, to show that frames received by the shared worker reach
    // both.
    auto snap = (*b)->poll();
    ASSERT_TRUE(snap.payload);
    EXPECT_EQ(snap.payload->frame_size(), (std::pair<uint32_t, uint32_t>{64, 32}));
    EXPECT_TRUE(snap.playing);
    // Only the latest frame's descriptor stays open in this process.
    EXPECT_LE(open_fd_count(), before + 1);

    // Silence for 2 s: the input waits for its sender with the socket still
    // bound and the last frame still reported; it is not lost.
    ASSERT_TRUE(eventually([&] { return (*a)->live_waiting_for_sender(); }));
    EXPECT_FALSE((*b)->is_playing());
    auto waiting = (*b)->poll();
    EXPECT_FALSE(waiting.playing);
    EXPECT_TRUE(waiting.payload);
    EXPECT_FALSE((*a)->live_connection_lost());
    EXPECT_TRUE(fs::exists(fs::symlink_status(sock)));
    // A later connect shares the same worker, and the sender's next frame
    // reaches both handles on the path it never lost.
    auto c = registry.connect_socket_receiver(sock);
    ASSERT_TRUE(c) << c.error().report();
    EXPECT_EQ((*c)->shared_inner(), (*a)->shared_inner());
    // Sent without any new connect, so its arrival shows that the socket never stopped receiving.
    ASSERT_TRUE(sender.send());
    const uint64_t sent = sender.n - 1;
    ASSERT_TRUE(eventually([&] {
        auto f = (*c)->latest_gpu_frame();
        return f && f->identity == sent;
    }));
    EXPECT_FALSE((*a)->live_waiting_for_sender());
    EXPECT_TRUE((*b)->is_playing());
    EXPECT_TRUE((*b)->poll().playing);
}

TEST(DmabufReceiver, KeepsTheLastFrameOfAKilledSenderThenClosesWithoutLeaking) {
    TempDir dir;
    const auto sock = dir.path / "in.sock";
    // The producer is another process, forked before any thread of ours runs.
    int go[2];
    // The producer waits for a byte on this pipe. It starts sending only once the parent has bound
    // the socket, and being forked before that it inherits neither the socket nor the lease lock.
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    const pid_t producer = ::fork();
    if (producer == 0) {
        char c = 0;
        if (::read(go[0], &c, 1) != 1) ::_exit(1);
        // A fresh buffer per frame, so each frame's pixels stay as they were sent.
        base::UniqueFd out(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        for (uint64_t n = 0;; ++n) {
            auto b = SenderBuffer::memfd(64 * 4 * 32);
            if (!b) ::_exit(1);
            fill_moving_pattern(b->bytes(), 64, 32, 256, n);
            auto h = valid_header();
            // The same number paints the pixels and names the frame, so the parent can later work
            // out what the buffer should contain.
            h.frame_id = n;
            const int fd = b->fd();
            (void)send_dmabuf_datagram(out.get(), sock, encode_dmabuf_frame_header(h),
                                       std::span<const int>(&fd, 1));
            ::usleep(20000);
        }
    }
    ::close(go[0]);
    // Counted while the write end of the pipe is still open. That end is closed before the final
    // count, which explains the one descriptor of difference expected there.
    const size_t before = open_fd_count();
    {
        DmabufSocketRegistry registry;
        auto rx = registry.connect_socket_receiver(sock);
        ASSERT_TRUE(rx) << rx.error().report();
        ASSERT_EQ(::write(go[1], "g", 1), 1);
        ASSERT_TRUE(eventually([&] {
            auto f = (*rx)->latest_gpu_frame();
            // Any frame from number 5 on will do: the producer keeps running, so the latest number
            // at a given moment cannot be known.
            return f && f->identity >= 5;
        }));
        ::kill(producer, SIGKILL);
        ::waitpid(producer, nullptr, 0);

        // The buffer outlives its producer: it still holds that frame's pixels.
        auto frame = (*rx)->latest_gpu_frame();
        ASSERT_TRUE(frame);
        const auto& plane = frame->descriptor->dmabuf().planes.at(0);
        const size_t size = 64 * 4 * 32;
        // Maps the received descriptor itself. The memory stays valid although the process that
        // made it is gone, because an open descriptor keeps it alive.
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, plane.fd->get(), 0);
        ASSERT_NE(map, MAP_FAILED);
        std::vector<uint8_t> expected(size);
        // Repaints the pattern from the frame's number, so the comparison also catches a number
        // paired with another frame's buffer.
        fill_moving_pattern(expected, 64, 32, 256, frame->identity);
        EXPECT_EQ(std::memcmp(map, expected.data(), size), 0);
        ::munmap(map, size);

        ASSERT_TRUE(eventually([&] { return (*rx)->live_waiting_for_sender(); }));
        EXPECT_FALSE((*rx)->is_playing());
        // Silence after the producer's death reads as waiting for a sender, not as a lost
        // connection.
        EXPECT_FALSE((*rx)->live_connection_lost());
        EXPECT_TRUE(fs::exists(fs::symlink_status(sock)));
    }
    // The last handle gone, the path and its lease go with the worker.
    EXPECT_FALSE(fs::exists(fs::symlink_status(sock)));
    // The lease must go along with the socket, or it would stay behind as a record without an
    // owner.
    EXPECT_FALSE(fs::exists(dir.path / "in.sock.vantrel-owner"));
    ::close(go[1]);
    // Every descriptor the dead producer handed over is closed with its frame.
    EXPECT_EQ(open_fd_count() + 1, before);
}

// Follows one input through datagrams it must skip, a failed texture import, recovery, and a
// second failure. The failure belongs to the shared input, but the event announcing it is
// delivered once to each handle.
TEST(DmabufReceiver, SkipsBadDatagramsAndReportsAnImportFailureOncePerHandleKeepingTheSocket) {
    TempDir dir;
    const auto sock = dir.path / "in.sock";
    DmabufSocketRegistry registry;
    auto a = registry.connect_socket_receiver(sock);
    ASSERT_TRUE(a) << a.error().report();
    auto b = registry.connect_socket_receiver(sock);
    ASSERT_TRUE(b);
    Sender sender(sock);
    // Garbage, then a frame without descriptors: both skipped, the worker lives.
    const std::array<uint8_t, 5> junk{1, 2, 3, 4, 5};
    ASSERT_TRUE(send_dmabuf_datagram(sender.sock.get(), sock, junk, {}));
    ASSERT_TRUE(send_dmabuf_datagram(sender.sock.get(), sock,
                                     encode_dmabuf_frame_header(valid_header()), {}));
    // A good frame after the two bad datagrams shows that the worker went on reading.
    ASSERT_TRUE(sender.send());
    ASSERT_TRUE(eventually([&] { return (*a)->latest_gpu_frame().has_value(); }));
    EXPECT_FALSE((*a)->live_connection_lost());

    auto frame = (*a)->latest_gpu_frame();
    // The failure is reported through a frame that one handle gave out, yet both handles must
    // learn of it.
    frame->import_feedback.mark_persistent_failure("device has no DMA-BUF import");
    for (auto* h : {&*a, &*b}) {
        auto first = (*h)->poll();
        ASSERT_TRUE(first.terminal_event);
        EXPECT_EQ(first.terminal_event->reason(),
                  "DMA-BUF texture import failed repeatedly: device has no DMA-BUF import");
        EXPECT_FALSE(first.playing);
        // The second poll carries no event: the first one used it up for this handle, while the
        // other handle still has its own.
        EXPECT_FALSE((*h)->poll().terminal_event);
    }
    // The socket stays bound through the failure and its frames still come:
    // the GPU is offered each one while the layer reads as failed.
    ASSERT_TRUE(sender.send());
    // send() has already advanced the counter, so this is the number of the frame just sent.
    const uint64_t sent = sender.n - 1;
    ASSERT_TRUE(eventually([&] {
        auto f = (*a)->latest_gpu_frame();
        return f && f->identity == sent;
    }));
    EXPECT_FALSE((*a)->live_connection_lost());
    EXPECT_TRUE(fs::exists(fs::symlink_status(sock)));
    auto failed = (*a)->poll();
    // The failed state lasts, so playing stays false, but it is not announced again and the frame
    // is still offered.
    EXPECT_FALSE(failed.playing);
    EXPECT_FALSE(failed.terminal_event);
    ASSERT_TRUE(failed.payload);

    // One frame imported: both handles play again; a later failure is told again.
    frame->import_feedback.note_imported();
    for (auto* h : {&*a, &*b}) {
        auto again = (*h)->poll();
        EXPECT_TRUE(again.playing);
        EXPECT_FALSE(again.terminal_event);
        EXPECT_TRUE((*h)->is_playing());
    }
    frame->import_feedback.mark_persistent_failure("modifier not importable");
    // The successful import cleared the earlier failure, so this one counts as new and is told to
    // both handles again, with its own reason.
    for (auto* h : {&*a, &*b}) {
        auto second = (*h)->poll();
        ASSERT_TRUE(second.terminal_event);
        EXPECT_EQ(second.terminal_event->reason(),
                  "DMA-BUF texture import failed repeatedly: modifier not importable");
    }
}

}  // namespace
}  // namespace vantrel::media::live::dmabuf
