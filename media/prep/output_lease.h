#pragma once
// One job's exclusive hold on its output folder, the private hidden file the
// encoder writes into, and publishing it under the output name. Every step
// compares device and inode numbers so that a name swapped by someone else is
// reported rather than published or deleted.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/file_lock.h"
#include "base/host_process.h"
#include "media/prep/prep_types.h"

namespace vantrel::media::prep {

namespace fs = std::filesystem;

struct FileIdentity {
    uint64_t dev = 0;
    uint64_t ino = 0;
    bool operator==(const FileIdentity&) const = default;

    static Result<FileIdentity> of_open(int fd);
    // The regular file the path names without following a final link; nothing
    // for anything else; the OS error (not found included) otherwise.
    static Result<std::optional<FileIdentity>> of_regular_file_named(const fs::path& path);
};

inline constexpr std::string_view LOCK_FILE_NAME = ".vantrel-prep.lock";

// The parent directory, "." for a bare name.
fs::path target_directory(const fs::path& path);
// A path as messages name it: absolute, with the parts that exist resolved.
fs::path absolute_for_message(const fs::path& path);
Error already_exists(const fs::path& output);
Result<void> sync_directory(const fs::path& dir);

class OutputLease {
  public:
    static Result<OutputLease> acquire(const MediaPrepJob& job);
    const fs::path& output() const { return output_; }
    const MediaPrepJob& job() const { return *job_; }

    OutputLease(OutputLease&&) = default;
    OutputLease& operator=(OutputLease&&) = default;

  private:
    OutputLease(fs::path output, const MediaPrepJob* job, base::FileLock lock)
        : output_(std::move(output)), job_(job), lock_(std::move(lock)) {}
    fs::path output_;
    const MediaPrepJob* job_;
    base::FileLock lock_;
};

// How a staged file is put in place without replacing: a hard link, or a
// no-replace rename on volumes without hard links. A seam for tests.
using PublishNoReplaceFn = int (*)(const char* staging, const char* output);
// 0 when linked, -1 when renamed (the staging name is gone), else the errno.
int publish_no_replace(const char* staging, const char* output);
using LinkFn = int (*)(const char*, const char*);
int publish_no_replace_with(const char* staging, const char* output, LinkFn link_fn);
int publish_replace(const char* staging, const char* output);

class StagedOutput {
  public:
    static Result<StagedOutput> reserve(const fs::path& output, bool replace);
    StagedOutput(StagedOutput&& o) noexcept;
    StagedOutput& operator=(StagedOutput&&) = delete;
    StagedOutput(const StagedOutput&) = delete;
    ~StagedOutput();

    const fs::path& path() const { return staging_; }
    const fs::path& output() const { return output_; }
    int fd() const { return fd_.get(); }
    Result<void> check_identity(const fs::path& path) const;
    // Consumes the staging file.
    Result<void> publish(PublishNoReplaceFn no_replace = publish_no_replace) &&;
    // Publishes over the output only while its name still holds `old` (or
    // nothing): a file that took the name since is never replaced. Needs a
    // stage reserved with `replace`.
    Result<void> publish_replacing(const FileIdentity& old) &&;
    static Result<void> sync_published(const fs::path& output);

  private:
    StagedOutput(fs::path staging, fs::path output, base::UniqueFd fd, bool replace)
        : staging_(std::move(staging)),
          output_(std::move(output)),
          fd_(std::move(fd)),
          replace_(replace) {}
    void let_go();
    fs::path staging_;
    fs::path output_;
    base::UniqueFd fd_;
    bool replace_ = false;
    bool published_ = false;
};

// The staging name that `reserve` forms for an output name and counter.
std::string staging_file_name(std::string_view output_name, uint64_t counter);

// A staging name's parts: the output name and the writer's process id.
struct StagingName {
    std::string output;
    int64_t pid = 0;
};
std::optional<StagingName> parse_staging_name(std::string_view name);

// Staging files left in a folder by runs that ended before cleaning up (a
// crash, a kill, a power cut). Called with the folder's lease held, so no
// preparation is writing there; a file is removed only when it is surely
// ours and abandoned: our staging name, a regular file of this user, its
// writer no longer running (or this process), and no other name of it but
// its own output's. Gives how many went.
size_t remove_abandoned_stages(const fs::path& folder);

}  // namespace vantrel::media::prep
