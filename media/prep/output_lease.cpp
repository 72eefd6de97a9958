/*
 * Guards an output folder with a lock file and moves finished files into place through private
 * stages. Acquiring a lease locks the folder and clears stages left by ended runs; a stage is then
 * reserved, written by the encoder, and published by link or rename. Names can be repointed while
 * a run is working, so device and inode numbers of open descriptors are compared with what the
 * names show before each step that relies on them. A stage that is dropped unpublished removes its
 * own file.
 */
#include "media/prep/output_lease.h"
#include "base/text_checks.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <ctime>

#include <cerrno>
#include "media/video/media_paths.h"

namespace vantrel::media::prep {

namespace {

// Shared by the whole process. Only distinct values matter, so relaxed ordering is enough; the pid
// in the name separates processes.
std::atomic<uint64_t> STAGING_COUNTER{0};

Error os_error(int err) {
    return Error::from_errno(err);
}

Result<void> create_dirs(const fs::path& dir) {
    std::error_code ec;
    if (dir.empty()) return {};
    fs::create_directories(dir, ec);
    if (ec)
        return std::unexpected(Error::from_errno(
            ec.value(), fmt::format("could not create {}", absolute_for_message(dir).string())));
    return {};
}

// Refuses paths that name a folder rather than a file: "clips/" has an empty file name, and "."
// and ".." are folders themselves.
std::optional<std::string> file_name_of(const fs::path& p) {
    fs::path name = p.filename();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name.native();
}

}  // namespace

// Identifies the open file itself, whatever its name points to by now.
Result<FileIdentity> FileIdentity::of_open(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return std::unexpected(os_error(errno));
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// Three results: an identity for a regular file, an empty optional for anything else, and an error
// when lstat fails, so a missing file arrives as ENOENT. Symbolic links are not followed and count
// as not regular.
Result<std::optional<FileIdentity>> FileIdentity::of_regular_file_named(const fs::path& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return std::unexpected(os_error(errno));
    if (!S_ISREG(st.st_mode)) return std::optional<FileIdentity>();
    return std::optional<FileIdentity>(
        FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
}

// A bare "clip.mov" has an empty parent, which system calls would reject, so it becomes ".".
fs::path target_directory(const fs::path& path) {
    fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// Resolves as much of the path as exists and falls back to a plainer form on error, so building a
// message cannot itself fail on a bad path.
fs::path absolute_for_message(const fs::path& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec) return path;
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : resolved;
}

Error already_exists(const fs::path& output) {
    return Error(fmt::format("{} already exists; pass --overwrite to replace it", output.string()));
}

// Flushing a file does not make its directory entry durable; a link, rename or unlink needs its
// folder flushed too.
Result<void> sync_directory(const fs::path& dir) {
    base::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(os_error(errno));
    if (fsync(fd.get()) != 0) return std::unexpected(os_error(errno));
    return {};
}

Result<OutputLease> OutputLease::acquire(const MediaPrepJob& job) {
    const fs::path folder = target_directory(job.output);
    if (auto r = create_dirs(folder); !r) return std::unexpected(r.error());
    auto name = file_name_of(job.output);
    if (!name) return base::fail("the output has no file name");
    std::error_code ec;
    // Different spellings of one folder, such as a path through a symbolic link, must arrive at
    // the same lock file.
    fs::path canonical = fs::canonical(folder, ec);
    if (ec) return std::unexpected(os_error(ec.value()));
    fs::path output = canonical / *name;
    fs::path lock_path = canonical / LOCK_FILE_NAME;

    struct stat st {};
    // Anything but a regular file is refused before the open, while a missing lock file is fine
    // because the open creates it.
    if (lstat(lock_path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return base::fail(
                fmt::format("{} is not a regular preparation lock file", lock_path.string()));
    } else if (errno != ENOENT) {
        return std::unexpected(os_error(errno));
    }
    // No following: a link swapped in after the look above must not be opened.
    base::UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        return std::unexpected(Error::from_errno(
            errno, fmt::format("could not open the preparation lock at {}", lock_path.string())));
    auto lock = base::FileLock::try_acquire(std::move(fd));
    if (!lock) {
        if (base::is_busy(lock.error()))
            return base::fail(fmt::format(
                "another preparation is writing to {}; retry after it finishes", folder.string()));
        return std::unexpected(
            std::get<base::LockOsError>(lock.error())
                .error.context("could not acquire exclusive preparation ownership"));
    }
    // The lock belongs to the opened file, not to its name. If the name was repointed between open
    // and lock, another run could lock the new file and both would believe they own the folder.
    auto held = FileIdentity::of_open(lock->fd());
    if (!held) return std::unexpected(held.error());
    auto named = FileIdentity::of_regular_file_named(lock_path);
    if (!named) return std::unexpected(named.error());
    if (!*named || **named != *held)
        return base::fail("the preparation lock file changed while acquiring ownership");

    // Compared by identity, so a hard link to the lock file under another name is caught too. A
    // missing output is the usual case and passes.
    auto out_id = FileIdentity::of_regular_file_named(output);
    if (!out_id) {
        if (out_id.error().os_error() != ENOENT)
            return std::unexpected(
                out_id.error().context(fmt::format("could not inspect {}", output.string())));
    } else if (*out_id && **out_id == *held) {
        return base::fail(fmt::format(
            "{} is this folder's preparation lock; choose another output name", output.string()));
    }
    // Must follow the locking: stages carrying our own pid are treated as abandoned, which holds
    // only while no other run is active in this folder.
    remove_abandoned_stages(canonical);
    return OutputLease(std::move(output), &job, std::move(*lock));
}

// For output "clip.mov", pid 4321 and counter 7 this gives ".clip.mov.4321-7.partial".
// parse_staging_name reads the same layout back, so change both together.
std::string staging_file_name(std::string_view output_name, uint64_t counter) {
    return fmt::format(".{}.{}-{}.partial", output_name, ::getpid(), counter);
}

std::optional<StagingName> parse_staging_name(std::string_view name) {
    constexpr std::string_view suffix = ".partial";
    // The length test keeps the subtraction below from wrapping: ".partial" alone is 8 characters,
    // starts with a dot and ends with the suffix, yet has no body.
    if (name.size() <= 1 + suffix.size() || name.front() != '.' || !name.ends_with(suffix))
        return std::nullopt;
    const std::string_view body = name.substr(1, name.size() - 1 - suffix.size());
    // Searched from the end because the output name may contain dots: "clip.mov.4321-7" splits
    // into "clip.mov" and "4321-7". A dot at position 0 would mean an empty output name.
    const size_t dot = body.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const std::string_view tail = body.substr(dot + 1);
    const size_t dash = tail.find('-');
    const auto digits = [](std::string_view t) {
        return !t.empty() && t.size() <= 19 &&
               std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (dash == std::string_view::npos || !digits(tail.substr(0, dash)) ||
        !digits(tail.substr(dash + 1)))
        return std::nullopt;
    return StagingName{std::string(body.substr(0, dot)),
                       std::stoll(std::string(tail.substr(0, dash)))};
}

namespace {

bool writer_may_run(int64_t pid) {
    if (pid == ::getpid()) return false;  // ours are in use only under the lease we hold
    if (pid <= 0 || pid > INT32_MAX) return false;
    // Signal 0 delivers nothing and only probes. A failure such as EPERM still means the process
    // exists; ESRCH alone shows that it is gone. A pid since reused by another process therefore
    // keeps the stage.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

// Decides whether a name may be deleted, and any doubt keeps it: the name must parse, be a regular
// file of our user, and belong to a writer that is gone.
bool abandoned(const fs::path& folder, const std::string& name) {
    auto parts = parse_staging_name(name);
    if (!parts) return false;
    const fs::path path = folder / name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    if (writer_may_run(parts->pid)) return false;
    // A single link means the stage is the file's only name, so it was never linked to an output.
    if (st.st_nlink == 1) return true;
    // A run that stopped between linking its output and removing the stage:
    // the stage is only a second name of that output.
    struct stat out {};
    // Two links are accepted only if the other is the output this name was made for; unlinking the
    // stage then leaves the output intact. Any other second name keeps the file.
    return st.st_nlink == 2 && ::lstat((folder / parts->output).c_str(), &out) == 0 &&
           out.st_dev == st.st_dev && out.st_ino == st.st_ino;
}

}  // namespace

// Best effort: an unreadable folder or a failed unlink is passed over, and only files actually
// removed are counted.
size_t remove_abandoned_stages(const fs::path& folder) {
    // A folder of someone else's making may be huge; the lease must stay quick.
    constexpr size_t max_entries = 4096;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    size_t seen = 0, removed = 0;
    for (; !ec && it != end && seen < max_entries; it.increment(ec), ++seen) {
        const std::string name = it->path().filename().native();
        if (!name.ends_with(".partial") || !abandoned(folder, name)) continue;
        removed += ::unlink((folder / name).c_str()) == 0;
    }
    return removed;
}

// Creates an empty stage in the output's own folder, since neither link nor rename can cross
// filesystems. Without `replace`, an existing output is refused before any encoding.
Result<StagedOutput> StagedOutput::reserve(const fs::path& output, bool replace) {
    auto name = file_name_of(output);
    if (!name || !base::text::is_valid_utf8(*name))
        return base::fail(fmt::format("output path has no file name: {}", output.string()));
    const fs::path folder = target_directory(output);
    if (auto r = create_dirs(folder); !r) return std::unexpected(r.error());
    // Only an early refusal; the output may still appear during the encode, so publishing without
    // replacement tests again atomically.
    if (!replace) {
        struct stat st {};
        if (::stat(output.c_str(), &st) == 0) return std::unexpected(already_exists(output));
        if (errno != ENOENT && errno != ENOTDIR) return std::unexpected(os_error(errno));
    }
    for (;;) {
        uint64_t counter = STAGING_COUNTER.fetch_add(1, std::memory_order_relaxed);
        fs::path staging = folder / staging_file_name(*name, counter);
        // O_EXCL makes the creation fail if the name exists in any form, so a stage is never
        // shared; the loop then tries the next counter.
        int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return StagedOutput(std::move(staging), output, base::UniqueFd(fd), replace);
        if (errno == EEXIST) continue;
        return std::unexpected(
            Error::from_errno(errno, fmt::format("could not create {}", staging.string())));
    }
}

// The source is marked published so that its destructor cannot unlink the stage the new object now
// owns.
StagedOutput::StagedOutput(StagedOutput&& o) noexcept
    : staging_(std::move(o.staging_)),
      output_(std::move(o.output_)),
      fd_(std::move(o.fd_)),
      replace_(o.replace_),
      published_(std::exchange(o.published_, true)) {}

StagedOutput::~StagedOutput() {
    let_go();
}

// Unlinks the stage only if it was never published and its name still leads to our file. The
// descriptor is closed last because the identity check reads it.
void StagedOutput::let_go() {
    if (!fd_) return;
    if (!published_ && check_identity(staging_)) ::unlink(staging_.c_str());
    fd_.reset();
}

// Compares the held descriptor with what `path` names now; a missing name, a non-regular file and
// a different file all fail.
Result<void> StagedOutput::check_identity(const fs::path& path) const {
    auto mine = FileIdentity::of_open(fd_.get());
    if (!mine) return std::unexpected(mine.error());
    auto named = FileIdentity::of_regular_file_named(path);
    if (!named)
        return std::unexpected(named.error().context(
            fmt::format("the reserved stage is no longer named at {}", path.string())));
    if (!*named || **named != *mine)
        return base::fail(
            fmt::format("{} no longer names the reserved prepared file", path.string()));
    return {};
}

Result<void> StagedOutput::sync_published(const fs::path& output) {
    if (auto r = sync_directory(target_directory(output)); !r)
        return std::unexpected(
            r.error().context(fmt::format("{} was published but directory durability is uncertain; "
                                          "inspect the output before retrying",
                                          output.string())));
    return {};
}

// The rename swaps the output in one step and uses up the staging name. Returns 0 or an errno
// value.
int publish_replace(const char* staging, const char* output) {
    return ::rename(staging, output) == 0 ? 0 : errno;
}

int publish_no_replace(const char* staging, const char* output) {
    return publish_no_replace_with(staging, output, ::link);
}

// Returns 0 when linked, leaving both names in place; -1 when renamed, so the staging name is
// gone; otherwise a positive errno. An existing output gives EEXIST on either route.
int publish_no_replace_with(const char* staging, const char* output, LinkFn link_fn) {
    if (link_fn(staging, output) == 0) return 0;
    int err = errno;
    // exFAT and FAT have no hard links; a no-replace rename keeps the promise.
    if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS) {
        if (::syscall(SYS_renameat2, AT_FDCWD, staging, AT_FDCWD, output, RENAME_NOREPLACE) == 0)
            return -1;
        return errno;
    }
    return err;
}

Result<void> StagedOutput::publish(PublishNoReplaceFn no_replace) && {
    // Moved into a local so that the stage is let go when this call ends, and a failure before
    // publication removes it.
    StagedOutput self = std::move(*this);
    if (auto r = self.check_identity(self.staging_); !r) return r;
    // The contents must reach the disk before the output name does, or a crash could leave that
    // name on incomplete data.
    if (fsync(self.fd_.get()) != 0)
        return std::unexpected(
            Error::from_errno(errno, fmt::format("could not flush {}", self.staging_.string())));
    // Flushing a large file can take a while, and the link or rename below goes by name, so the
    // name is checked again.
    if (auto r = self.check_identity(self.staging_); !r) return r;
    auto publish_error = [&](int err) {
        return std::unexpected(
            Error::from_errno(err, fmt::format("could not publish {} as {}", self.staging_.string(),
                                               self.output_.string())));
    };
    if (self.replace_) {
        if (int err = publish_replace(self.staging_.c_str(), self.output_.c_str()); err != 0)
            return publish_error(err);
        self.published_ = true;
        if (auto r = self.check_identity(self.output_); !r) return r;
        return sync_published(self.output_);
    }
    int rc = no_replace(self.staging_.c_str(), self.output_.c_str());
    if (rc == EEXIST) return std::unexpected(already_exists(self.output_));
    if (rc > 0) return publish_error(rc);
    // Set before the remaining checks: from here a failure is reported but the destructor must not
    // remove anything.
    self.published_ = true;
    if (auto r = self.check_identity(self.output_); !r) return r;
    // The output's entry is made durable before the staging name is dropped, so a crash between
    // the two leaves the file at least one name.
    if (auto r = sync_published(self.output_); !r) return r;
    if (rc == -1) return {};  // renamed: the staging name is already gone
    if (auto r = self.check_identity(self.staging_); !r)
        return std::unexpected(
            r.error().context(fmt::format("{} was published, but the private stage changed before "
                                          "cleanup; inspect both paths before retrying",
                                          self.output_.string())));
    if (::unlink(self.staging_.c_str()) != 0)
        return std::unexpected(
            Error::from_errno(errno, fmt::format("{} was published, but the private stage could "
                                                 "not be removed; inspect both paths before "
                                                 "retrying",
                                                 self.output_.string())));
    // Makes the removal of the staging name durable as well.
    return sync_published(self.output_);
}

// Replaces the output only if it is still the file identified earlier. The stage must have been
// reserved with `replace`, as run_under_lease does for a stale output; otherwise publish would
// refuse the existing name.
Result<void> StagedOutput::publish_replacing(const FileIdentity& old) && {
    StagedOutput self = std::move(*this);  // a refusal lets go of the stage here
    auto named = FileIdentity::of_regular_file_named(self.output_);
    // An output that has vanished meanwhile is no obstacle, as there is nothing left to overwrite.
    if (!named && named.error().os_error() != ENOENT)
        return std::unexpected(
            named.error().context(fmt::format("could not inspect {}", self.output_.string())));
    if (named && (!*named || **named != old))
        return base::fail(fmt::format(
            "{} changed while it was prepared again; nothing was replaced", self.output_.string()));
    return std::move(self).publish();
}

}  // namespace vantrel::media::prep
