// Claiming a DMA-BUF socket path: the owner lease beside it, the stale-owner
// check, staging in a private directory, publication without replacing
// anything, and the retire-then-verify removal of every file we made.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "base/log.h"
#include "media/live/dmabuf/dmabuf_socket.h"

namespace vantrel::media::live::dmabuf {
namespace {

constexpr const char* kTarget = "vantrel_media::video::dmabuf";
namespace fs = std::filesystem;

// The errno value stays in the error underneath the added text. Callers branch on it through
// os_error(), as retire_pinned_path does with EEXIST and ENOENT, so the message can change freely
// but the code must not be dropped.
base::Error io(int err, std::string msg) {
    return base::Error::from_errno(err).context(std::move(msg));
}
std::unexpected<base::Error> io_fail(int err, std::string msg) {
    return std::unexpected(io(err, std::move(msg)));
}
std::unexpected<base::Error> errno_fail(std::string context) {
    // errno is copied first because the formatting below may itself change it.
    const int err = errno;
    return std::unexpected(
        io(err, fmt::format("{}: {}", context, base::Error::from_errno(err).message())));
}

// One counter serves the whole process, for both staging directories and retired files, so two
// names made here never share a number. It is atomic so that drawing a number needs no lock.
std::atomic<uint64_t>& next_retirement() {
    static std::atomic<uint64_t> n{1};
    return n;
}
// The pid separates processes and the counter separates calls: process 500 asking for "stage"
// first and "retired" second gets .vantrel-dmabuf-stage-500-1 and .vantrel-dmabuf-retired-500-2. A
// leftover from an earlier process with the same pid can still hold a name, which is why both
// callers retry on EEXIST.
std::string hidden_name(std::string_view kind) {
    return fmt::format(".vantrel-dmabuf-{}-{}-{}", kind, ::getpid(),
                       next_retirement().fetch_add(1));
}

// Device and inode together name a file regardless of its path, so they survive a rename. They
// stay unique only while the inode is allocated; code that compares identities over time therefore
// keeps a descriptor open on the file.
FileIdentity identity_of(const struct stat& st) {
    return {uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

// A path through an open directory descriptor reaches that very directory even if its name has
// since been moved or replaced. It is also short: descriptor 7 and "s" give /proc/self/fd/7/s, 17
// characters however deep the directory lies.
std::string proc_fd_path(int dirfd, std::string_view name) {
    return fmt::format("/proc/self/fd/{}/{}", dirfd, name);
}

// Accepts the whole string or nothing. One leading plus is dropped because from_chars refuses it;
// for the unsigned types used here "-12" fails, "12x" fails on the unread tail, and 4294967296 is
// out of range for uint32_t. Empty input and a lone "+" give nullopt.
template <class T>
std::optional<T> parse_decimal(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    T v{};
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Held through an entire claim and an entire release, so within this process a new claim cannot
// see a half-removed path. Take it before active_paths_lock(), as both users do; the reverse order
// could deadlock.
std::mutex& path_lock() {
    static std::mutex m;
    return m;
}
// Holds resolved path keys, not the paths as callers spelled them. Read and change it only under
// active_paths_lock().
std::set<std::string>& active_paths() {
    static std::set<std::string> s;
    return s;
}
std::mutex& active_paths_lock() {
    static std::mutex m;
    return m;
}

}  // namespace

// The five lines must come in fixed order, since each key is looked for at its own index. A
// carriage return before the newline is tolerated, the last newline may be missing, and text after
// the fifth line is ignored. Anything else gives nullopt, which the claim treats as having no
// evidence about the old owner.
std::optional<SocketOwnerRecord> parse_socket_owner_record(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t pos = 0;
    // Stopping at five lines bounds the work and is what makes later lines harmless.
    while (pos < text.size() && lines.size() < 5) {
        auto nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        auto line = text.substr(pos, nl - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        pos = nl + 1;
    }
    if (lines.size() < 5 || lines[0] != "vantrel-dmabuf-owner-v1") return std::nullopt;
    auto field = [&](size_t i, std::string_view key) -> std::optional<std::string_view> {
        if (!lines[i].starts_with(key)) return std::nullopt;
        return lines[i].substr(key.size());
    };
    auto pid = field(1, "pid=");
    auto start = field(2, "start=");
    auto dev = field(3, "dev=");
    auto ino = field(4, "ino=");
    if (!pid || !start || !dev || !ino) return std::nullopt;
    auto p = parse_decimal<uint32_t>(*pid);
    auto s = parse_decimal<uint64_t>(*start);
    auto d = parse_decimal<uint64_t>(*dev);
    auto n = parse_decimal<uint64_t>(*ino);
    if (!p || !s || !d || !n) return std::nullopt;
    return SocketOwnerRecord{*p, *s, *d, *n};
}

std::string format_socket_owner_record(const SocketOwnerRecord& r) {
    return fmt::format("vantrel-dmabuf-owner-v1\npid={}\nstart={}\ndev={}\nino={}\n", r.pid,
                       r.start_ticks, r.device, r.inode);
}

// The lease lies in the same directory as the socket: /run/in.sock gets
// /run/in.sock.vantrel-owner. Names that are empty, "." or ".." are refused because there would be
// no file to put a lease beside.
base::Result<fs::path> dmabuf_socket_lease_path(const fs::path& socket) {
    const auto name = socket.filename();
    if (name.empty() || name == "." || name == "..") {
        return io_fail(EINVAL, "DMA-BUF socket path must include a file name");
    }
    return socket.parent_path() / (name.string() + ".vantrel-owner");
}

// Three outcomes: a value for an existing process, an empty optional when there is no such
// process, and an error when it cannot be told. Callers must keep the last two apart, because only
// a missing process counts as dead.
base::Result<std::optional<uint64_t>> linux_process_start_ticks(uint32_t pid) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    if (!in) {
        if (errno == ENOENT || errno == ESRCH) return std::optional<uint64_t>{};
        return errno_fail("could not read process stat");
    }
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    // The process name stands in parentheses and may itself contain spaces or a closing
    // parenthesis, so splitting starts after the last one.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return base::fail("malformed /proc process stat");
    std::istringstream rest(text.substr(close + 1));
    std::string field;
    // The first field after the name is number 3 of the stat line, so the 20th read here is number
    // 22, the start time in clock ticks.
    for (int i = 0; i < 20; ++i) {
        if (!(rest >> field)) return base::fail("process stat is missing start-time field");
    }
    auto v = parse_decimal<uint64_t>(field);
    // parse_decimal would let a leading plus through, which is tolerated in a lease but not in
    // kernel output.
    if (!v || field.starts_with('+')) {
        return base::fail(fmt::format("invalid process start-time field: {}", field));
    }
    return std::optional<uint64_t>{*v};
}

// Run on an open descriptor's stat, before the lease is locked, again after, and before each
// write. The mode test refuses any group or other bit: 0640 & 077 is 040, so it fails, while 0600
// passes. A size of exactly 512 is still allowed.
base::Result<void> validate_socket_lease_metadata(const struct stat& st) {
    if (!S_ISREG(st.st_mode))
        return io_fail(EINVAL, "DMA-BUF socket owner lease is not a regular file");
    if (st.st_nlink != 1)
        return io_fail(EINVAL, "DMA-BUF socket owner lease has multiple hard links");
    if (st.st_uid != ::geteuid())
        return io_fail(EACCES, "DMA-BUF socket owner lease is owned by another user");
    if ((st.st_mode & 077) != 0) {
        return io_fail(EACCES,
                       "DMA-BUF socket owner lease must not grant group or other permissions");
    }
    if (st.st_size > 512) return io_fail(EINVAL, "DMA-BUF socket owner lease is oversized");
    return {};
}

// Moves a file without ever overwriting the target: if the new name exists, the kernel fails the
// call with EEXIST. Publication, retirement and putting a file back all rest on this.
base::Result<void> rename_noreplace(const fs::path& from, const fs::path& to) {
    const auto& a = from.native();
    const auto& b = to.native();
    // c_str() would end at the first NUL, so the kernel would act on a shorter path than the one
    // given.
    if (a.find('\0') != std::string::npos || b.find('\0') != std::string::npos) {
        return io_fail(EINVAL, "path contains an interior NUL");
    }
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) != 0) {
        return errno_fail(fmt::format("could not move {} to {}", a, b));
    }
    return {};
}

// Moves the file at path to a hidden name beside it, provided it is the expected one, and returns
// that name. An empty result means the path is gone or holds something else, which is not an
// error. Checking alone would not do, since the path can change between the check and a later
// unlink; so the file is moved first and checked again under a name nobody else is using.
base::Result<std::optional<fs::path>> retire_pinned_path(const fs::path& path,
                                                         FileIdentity expected) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::optional<fs::path>{};
        return errno_fail(fmt::format("could not inspect {}", path.string()));
    }
    if (identity_of(st) != expected) return std::optional<fs::path>{};
    if (!path.has_parent_path() && path.filename() == path) {
        // A bare name lives in the working directory.
    }
    if (path.filename().empty()) return io_fail(EINVAL, "owned path has no parent directory");
    // The hidden name must be in the same directory so that the rename stays within one filesystem
    // and needs no rights elsewhere.
    const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
    for (int attempt = 0; attempt < 16; ++attempt) {
        const fs::path retired = parent / hidden_name("retired");
        auto moved = rename_noreplace(path, retired);
        if (!moved) {
            const auto os = moved.error().os_error();
            // EEXIST concerns the hidden name, not path, and the next round draws a new number.
            if (os == EEXIST) continue;
            if (os == ENOENT) return std::optional<fs::path>{};
            return std::unexpected(moved.error());
        }
        struct stat at {};
        // This second look decides: it examines what the rename really moved, which may differ
        // from what the first lstat saw.
        if (::lstat(retired.c_str(), &at) == 0 && identity_of(at) == expected) {
            return std::optional<fs::path>{retired};
        }
        // The wrong file was moved, so it goes back under its old name. If that name has been
        // taken again meanwhile, neither file is overwritten; the moved one stays under its hidden
        // name and the log says where.
        if (auto back = rename_noreplace(retired, path); !back) {
            VLOG_WARN(kTarget,
                      "DMA-BUF ownership changed during retirement; preserved replacement at {} "
                      "after restore failed: {}",
                      retired.string(), back.error().message());
        }
        return std::optional<fs::path>{};
    }
    return io_fail(EEXIST, "could not allocate a unique DMA-BUF retirement path");
}

// True means the expected file was deleted, false that it was absent or not ours, and an error
// that a system call failed. The unlink goes to the retired name, so something newly placed at
// path is left alone.
base::Result<bool> remove_pinned_path(const fs::path& path, FileIdentity expected) {
    auto retired = retire_pinned_path(path, expected);
    if (!retired) return std::unexpected(retired.error());
    if (!*retired) return false;
    if (::unlink((*retired)->c_str()) != 0) return errno_fail("could not remove retired file");
    return true;
}

// Demands every piece of evidence at once: the lease names exactly this socket, the recorded
// process is gone, nothing answers on the socket, and the path still holds the same inode. Missing
// proof gives false, so the caller refuses the path instead of deleting.
base::Result<bool> stale_owned_socket_can_be_reclaimed(
    const fs::path& socket, FileIdentity identity, const std::optional<SocketOwnerRecord>& rec) {
    if (!rec || rec->device != identity.device || rec->inode != identity.inode) return false;
    auto ticks = linux_process_start_ticks(rec->pid);
    if (!ticks) {
        VLOG_WARN(kTarget, "DMA-BUF socket could not inspect recorded owner process: {}",
                  ticks.error().message());
        return false;
    }
    // The start time guards against pid reuse. If the record says pid 500 started at tick 1000 and
    // pid 500 now shows 9000, the recorded owner is dead; equal ticks mean it still runs.
    if (*ticks && **ticks == rec->start_ticks) return false;
    base::UniqueFd probe(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!probe) return errno_fail("could not create DMA-BUF probe socket");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socket.native().size() >= sizeof(addr.sun_path))
        return io_fail(EINVAL, "DMA-BUF socket path is too long");
    std::memcpy(addr.sun_path, socket.c_str(), socket.native().size());
    // A successful connect means some process still holds the socket open, for example a child
    // that inherited it from the dead owner.
    if (::connect(probe.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return false;
    if (errno != ECONNREFUSED && errno != ENOENT)
        return errno_fail("DMA-BUF stale socket probe failed");
    struct stat st {};
    if (::lstat(socket.c_str(), &st) != 0) return errno_fail("could not inspect DMA-BUF socket");
    // Time has passed since the caller took the identity, so the path is looked at once more
    // before the answer is yes.
    return S_ISSOCK(st.st_mode) && identity_of(st) == identity;
}

// ---- lease ----

base::Result<AcquiredSocketLease> AcquiredSocketLease::acquire(const fs::path& socket_path) {
    auto lease_path = dmabuf_socket_lease_path(socket_path);
    if (!lease_path) return std::unexpected(lease_path.error());
    AcquiredSocketLease lease;
    lease.path_ = *lease_path;
    // O_EXCL tells a lease made here from one that was already there, and created_ remembers
    // which. An abandoned claim deletes the file only in the first case. O_NOFOLLOW keeps a
    // symbolic link from leading the open elsewhere.
    int fd = ::open(lease.path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        lease.created_ = true;
    } else if (errno == EEXIST) {
        fd = ::open(lease.path_.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0)
        return errno_fail(
            fmt::format("could not open DMA-BUF owner lease {}", lease.path_.string()));
    base::UniqueFd owned(fd);
    struct stat st {};
    if (::fstat(owned.get(), &st) != 0) return errno_fail("could not inspect DMA-BUF owner lease");
    // Checked before locking so that a file unfit to be a lease is never locked. Returning here
    // leaves lock_ empty, and the destructor then leaves the file in place.
    if (auto ok = validate_socket_lease_metadata(st); !ok) return std::unexpected(ok.error());
    auto lock = base::FileLock::try_acquire(std::move(owned));
    if (!lock) {
        if (base::is_busy(lock.error())) {
            return io_fail(EADDRINUSE, "DMA-BUF socket owner lease is held by another process");
        }
        return std::unexpected(std::get<base::LockOsError>(lock.error()).error);
    }
    lease.lock_ = std::move(*lock);
    const int lfd = lease.lock_->fd();
    if (::fstat(lfd, &st) != 0) return errno_fail("could not inspect DMA-BUF owner lease");
    // The file may have changed while the lock was being taken. A lease that its former holder
    // unlinked in that time has a link count of 0 and is refused here too.
    if (auto ok = validate_socket_lease_metadata(st); !ok) return std::unexpected(ok.error());
    lease.identity_ = identity_of(st);
    // One byte more than the limit, so that a file which grew after the size check shows itself by
    // filling the extra byte.
    std::string text(513, '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::pread(lfd, text.data() + got, text.size() - got, off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno_fail("could not read DMA-BUF owner lease");
        if (n == 0) break;
        got += size_t(n);
    }
    if (got > 512) return io_fail(EINVAL, "DMA-BUF socket owner lease grew beyond its size limit");
    text.resize(got);
    // An unreadable or empty lease is not an error: record_ is left empty, and an existing socket
    // then cannot be shown to be stale.
    lease.record_ = parse_socket_owner_record(text);
    return lease;
}

// Needs the lock taken by acquire(). The old text is cut off first, because a shorter record would
// otherwise keep the tail of a longer one. record_ changes only after the data is synced, so it
// never describes a write that failed.
base::Result<void> AcquiredSocketLease::write_owner(const SocketOwnerRecord& record) {
    if (!lock_) return io_fail(EPIPE, "DMA-BUF socket lease file missing");
    const int fd = lock_->fd();
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno_fail("could not inspect DMA-BUF owner lease");
    if (auto ok = validate_socket_lease_metadata(st); !ok) return std::unexpected(ok.error());
    if (::ftruncate(fd, 0) != 0) return errno_fail("could not truncate DMA-BUF owner lease");
    const std::string text = format_socket_owner_record(record);
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno_fail("could not write DMA-BUF owner lease");
        if (n == 0) return io_fail(EIO, "DMA-BUF owner lease write wrote nothing");
        done += size_t(n);
    }
    if (::fdatasync(fd) != 0) return errno_fail("could not sync DMA-BUF owner lease");
    record_ = record;
    return {};
}

// Hands the path, identity and lock to the caller, who must now remove the file. Setting
// committed_ stops the destructor from deleting the lease of a live socket.
PinnedPathEntry AcquiredSocketLease::commit() && {
    committed_ = true;
    return PinnedPathEntry{path_, identity_, {}, std::move(lock_)};
}

// Undoes an abandoned claim. The file is removed while the lock is still held, so no other process
// can lock it in between. A lease that existed before this claim is left where it was.
AcquiredSocketLease::~AcquiredSocketLease() {
    if (committed_ || !lock_) return;
    if (created_) (void)remove_pinned_path(path_, identity_);
    lock_.reset();
}

// ---- staging and claim ----

base::Result<fs::path> dmabuf_socket_active_path_key(const fs::path& p) {
    const auto name = p.filename();
    if (name.empty() || name == "." || name == "..") {
        return io_fail(EINVAL, "DMA-BUF socket path must include a file name");
    }
    std::error_code ec;
    fs::path dir = p.parent_path();
    if (dir.empty()) {
        dir = fs::current_path(ec);
        if (ec)
            return io_fail(ec.value(),
                           fmt::format("could not read the working directory: {}", ec.message()));
    }
    auto canon = fs::canonical(dir, ec);
    if (ec)
        return io_fail(ec.value(),
                       fmt::format("could not resolve {}: {}", dir.string(), ec.message()));
    return canon / name;
}

namespace {

// A bound socket not yet visible at its public path. bind() creates it as "s" in a private
// directory, pin() records its identity, and publish() moves it out. Destroying the object at any
// stage removes what it still holds.
class StagedSocket {
  public:
    static base::Result<StagedSocket> bind(const fs::path& public_path) {
        // Staging beside the public path keeps both on one filesystem, which the publishing rename
        // requires.
        const fs::path parent =
            public_path.has_parent_path() ? public_path.parent_path() : fs::path(".");
        StagedSocket s;
        bool made = false;
        for (int attempt = 0; attempt < 16 && !made; ++attempt) {
            s.dir_ = parent / hidden_name("stage");
            if (::mkdir(s.dir_.c_str(), 0700) == 0) {
                made = true;
            } else if (errno != EEXIST) {
                return errno_fail(fmt::format("could not create {}", s.dir_.string()));
            }
        }
        if (!made) return io_fail(EEXIST, "could not allocate a private DMA-BUF bind directory");
        s.dirfd_ =
            base::UniqueFd(::open(s.dir_.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
        struct stat st {};
        if (!s.dirfd_ || ::fstat(s.dirfd_.get(), &st) != 0) {
            auto e = base::Error::from_errno(errno);
            // Without a descriptor there is no identity to prove that the directory at this name
            // is the one just made. It is left alone, and the empty dirfd_ makes cleanup() return
            // at once.
            VLOG_WARN(kTarget, "DMA-BUF bind preserved unpinned private directory {}: {}",
                      s.dir_.string(), e.message());
            s.dirfd_.reset();
            return std::unexpected(e);
        }
        s.dir_identity_ = identity_of(st);
        if (::fstat(s.dirfd_.get(), &st) != 0)
            return errno_fail("could not inspect staging directory");
        if (!S_ISDIR(st.st_mode) || (st.st_mode & 077) != 0 || st.st_uid != ::geteuid()) {
            // The directory is not what mkdir made, so cleanup() must not retire it.
            s.keep_dir_ = true;
            return io_fail(EACCES, "DMA-BUF bind staging directory is not private and owned");
        }
        s.socket_ = base::UniqueFd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (!s.socket_) return errno_fail("could not create DMA-BUF socket");
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Binding through the descriptor keeps the address far below the sun_path limit, even when
        // the staging path itself would be too long, and puts the socket in the pinned directory
        // whatever has happened to its name.
        const auto inner = proc_fd_path(s.dirfd_.get(), "s");
        std::memcpy(addr.sun_path, inner.c_str(), inner.size());
        if (::bind(s.socket_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            auto e = errno_fail(
                fmt::format("could not bind DMA-BUF socket at {}", public_path.string()));
            s.socket_.reset();
            return e;
        }
        // Set only after bind succeeded: from here on a failed return makes cleanup() unlink "s".
        s.bound_ = true;
        // Sending to a path socket needs write access to it: only this user
        // (and root) may hand frames over, wherever the path lies.
        if (::chmod(inner.c_str(), 0600) != 0)
            return errno_fail("could not make the DMA-BUF socket private");
        int zero = 0;
        if (::ioctl(s.socket_.get(), FIONBIO, &zero) != 0)
            return errno_fail("could not make DMA-BUF socket blocking");
        return s;
    }

    StagedSocket(StagedSocket&&) noexcept = default;
    StagedSocket& operator=(StagedSocket&&) = delete;
    ~StagedSocket() { cleanup(); }

    // The identity comes from an open descriptor, which also keeps the inode number from being
    // reused for as long as the entry lives. The path is left empty because the socket has no
    // public name yet; the caller fills it in after publish().
    base::Result<PinnedPathEntry> pin() const {
        const auto p = proc_fd_path(dirfd_.get(), "s");
        base::UniqueFd fd(::open(p.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) return errno_fail("could not pin the staged DMA-BUF socket");
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0)
            return errno_fail("could not inspect the staged DMA-BUF socket");
        if (!S_ISSOCK(st.st_mode))
            return io_fail(EEXIST, "private DMA-BUF socket was replaced after bind");
        return PinnedPathEntry{{}, identity_of(st), std::move(fd), std::nullopt};
    }

    base::Result<base::UniqueFd> publish(const fs::path& public_path) && {
        // The rename keeps the inode, so the identity from pin() and the lease record written
        // before this call stay correct. If anything is at the public path by now, it fails with
        // EEXIST and the staged socket is cleaned up with the object.
        auto moved = rename_noreplace(proc_fd_path(dirfd_.get(), "s"), public_path);
        if (!moved) return std::unexpected(moved.error());
        bound_ = false;
        base::UniqueFd out = std::move(socket_);
        cleanup();
        return out;
    }

  private:
    StagedSocket() = default;
    // An empty dirfd_ means there is nothing to undo, so a second call does nothing. The socket
    // file must go before the directory, since rmdir needs it empty. The directory is retired by
    // identity first, so another one put at its name is not removed.
    void cleanup() {
        if (!dirfd_) return;
        if (bound_) {
            if (::unlink(proc_fd_path(dirfd_.get(), "s").c_str()) != 0 && errno != ENOENT) {
                VLOG_WARN(kTarget, "DMA-BUF bind failed to remove unpublished socket in {}: {}",
                          dir_.string(), base::Error::from_errno(errno).message());
            }
            bound_ = false;
        }
        socket_.reset();
        if (!keep_dir_) {
            auto retired = retire_pinned_path(dir_, dir_identity_);
            if (!retired) {
                VLOG_WARN(kTarget, "DMA-BUF bind failed to retire private directory {}: {}",
                          dir_.string(), retired.error().message());
            } else if (*retired && ::rmdir((*retired)->c_str()) != 0) {
                VLOG_WARN(kTarget, "DMA-BUF bind preserved private directory {}: {}",
                          (*retired)->string(), base::Error::from_errno(errno).message());
            }
        }
        dirfd_.reset();
    }

    fs::path dir_;
    // Taken from the open descriptor, not from the name; cleanup() compares it before moving the
    // directory.
    FileIdentity dir_identity_;
    base::UniqueFd dirfd_;
    base::UniqueFd socket_;
    // True while "s" exists under dirfd_ and is ours to unlink.
    bool bound_ = false;
    bool keep_dir_ = false;
};

}  // namespace

// The ordinary entry point, using the real lease writer. The other function takes the writer as an
// argument so that a caller can act at the moment between staging and publication.
base::Result<BoundDmabufSocket> bind_dmabuf_socket(const fs::path& public_path) {
    return bind_dmabuf_socket_with_owner_writer(
        public_path, [](AcquiredSocketLease& lease, const SocketOwnerRecord& record) {
            return lease.write_owner(record);
        });
}

// Claims a path in a fixed order: in-process check, lease lock, removal of a proven stale socket,
// staging, lease record, publication. Until the last step nothing appears at the public path, and
// a return before it undoes the staging and a newly made lease through destructors.
base::Result<BoundDmabufSocket> bind_dmabuf_socket_with_owner_writer(
    const fs::path& public_path, const DmabufOwnerWriter& write_owner) {
    // Senders must be able to address the socket by this path. One byte of sun_path is kept for
    // the closing NUL: with 108 bytes on Linux, 107 characters fit and 108 do not.
    if (public_path.native().size() >= sizeof(sockaddr_un{}.sun_path) ||
        public_path.native().find('\0') != std::string::npos) {
        return io_fail(EINVAL,
                       fmt::format("DMA-BUF socket path {} does not fit a Unix socket address",
                                   public_path.string()));
    }
    auto key = dmabuf_socket_active_path_key(public_path);
    if (!key) return std::unexpected(key.error());
    // Declared before the lease and the staged socket, so these are destroyed first and a failed
    // claim cleans up with both locks still held.
    std::lock_guard paths(path_lock());
    std::lock_guard active(active_paths_lock());
    if (active_paths().contains(key->string())) {
        return io_fail(EADDRINUSE, "DMA-BUF socket path is already bound by this process");
    }
    auto lease = AcquiredSocketLease::acquire(public_path);
    if (!lease) return std::unexpected(lease.error());
    // O_PATH is needed because a socket file cannot be opened normally, and with O_NOFOLLOW a
    // symbolic link is opened as itself and then refused as not a socket. The descriptor also pins
    // the inode through the stale check and the removal.
    base::UniqueFd existing(::open(public_path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (existing) {
        struct stat st {};
        if (::fstat(existing.get(), &st) != 0)
            return errno_fail("could not inspect DMA-BUF socket path");
        if (!S_ISSOCK(st.st_mode))
            return io_fail(EEXIST, "DMA-BUF socket path exists and is not a socket");
        constexpr const char* busy =
            "DMA-BUF socket path is active or lacks authenticated stale-owner evidence";
        // Whatever a lease says, another user's socket is never ours to remove.
        if (st.st_uid != ::geteuid()) return io_fail(EADDRINUSE, busy);
        auto stale =
            stale_owned_socket_can_be_reclaimed(public_path, identity_of(st), lease->record());
        if (!stale) return std::unexpected(stale.error());
        if (!*stale) return io_fail(EADDRINUSE, busy);
        auto removed = remove_pinned_path(public_path, identity_of(st));
        if (!removed) return std::unexpected(removed.error());
        // False means the path changed hands after the check, so it is treated as in use.
        if (!*removed) return io_fail(EADDRINUSE, busy);
        VLOG_INFO(kTarget, "Reclaimed stale Vantrel DMA-BUF socket after verifying dead owner: {}",
                  public_path.string());
    } else if (errno != ENOENT) {
        return errno_fail(
            fmt::format("could not open DMA-BUF socket path {}", public_path.string()));
    }
    // Start ticks go into the record next to the pid so that a later claim can tell this process
    // from another one given the same pid.
    auto ticks = linux_process_start_ticks(uint32_t(::getpid()));
    if (!ticks) return std::unexpected(ticks.error());
    if (!*ticks)
        return io_fail(ENOENT, "current process identity unavailable for DMA-BUF socket lease");
    auto staged = StagedSocket::bind(public_path);
    if (!staged) return std::unexpected(staged.error());
    auto pinned = staged->pin();
    if (!pinned) return std::unexpected(pinned.error());
    // Held until the new socket was pinned, so the old inode number could not be handed to the new
    // one.
    existing.reset();
    // Written before publication, so the socket never appears without a record naming it. If this
    // process is killed right afterwards, the next claim has the evidence it needs.
    if (auto ok = write_owner(*lease, {uint32_t(::getpid()), **ticks, pinned->identity.device,
                                       pinned->identity.inode});
        !ok) {
        return std::unexpected(ok.error());
    }
    auto socket = std::move(*staged).publish(public_path);
    if (!socket) return std::unexpected(socket.error());
    pinned->path = public_path;
    // Marked only once publication has succeeded, so a failed claim does not block a later try.
    active_paths().insert(key->string());
    BoundDmabufSocket out;
    out.socket = std::move(*socket);
    out.path =
        std::make_unique<BoundSocketPath>(std::move(*pinned), *key, std::move(*lease).commit());
    // Read from the environment at claim time; changing the variable later does not alter this
    // result.
    out.strict_sync = dmabuf_require_acquire_fence_from_env();
    return out;
}

// Releases in an order that other claimants rely on: the socket goes first, then the lease, and
// only then the lease lock. Were the lock dropped earlier, another process could take the lease
// while the old socket was still in place. Failures are logged, since a destructor cannot return
// them.
BoundSocketPath::~BoundSocketPath() {
    {
        std::lock_guard paths(path_lock());
        {
            std::lock_guard active(active_paths_lock());
            active_paths().erase(key_.string());
        }
        // The descriptors in socket_ and lease_ are still open here, so the identities compared
        // cannot have passed to other files. A replacement put at either path is left there.
        auto removed = remove_pinned_path(socket_.path, socket_.identity);
        if (!removed) {
            VLOG_WARN(kTarget, "DMA-BUF socket receive failed to retire {} during cleanup: {}",
                      socket_.path.string(), removed.error().message());
        } else if (!*removed) {
            VLOG_DEBUG(kTarget, "DMA-BUF socket receive leaving replacement path at {}",
                       socket_.path.string());
        }
        auto lease = remove_pinned_path(lease_.path, lease_.identity);
        if (!lease) {
            VLOG_WARN(kTarget, "DMA-BUF socket receive failed to retire owner lease {}: {}",
                      lease_.path.string(), lease.error().message());
        } else if (!*lease) {
            VLOG_DEBUG(kTarget, "DMA-BUF socket receive leaving replacement owner lease at {}",
                       lease_.path.string());
        }
    }
    socket_.fd.reset();
    lease_.lock.reset();
}

}  // namespace vantrel::media::live::dmabuf
