/*
 * Starts programs with posix_spawnp and can give them the environment values that the host had
 * before this process changed its own. A Command collects arguments, stream choices and
 * environment changes; spawn applies them and returns a Child with the pid, our pipe ends and,
 * where available, a pidfd. remember_host_values must run before the variables are overwritten,
 * and host_command later lays the stored values over a new Command.
 */
#include "base/host_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace vantrel::base {

// An empty result means there is no pipe end to hand over, for example because the stream was not
// piped. The caller owns the end it takes, and the child sees end of input only once that end is
// closed.
std::optional<UniqueFd> Child::take_stdin() {
    if (!stdin_) return std::nullopt;
    return std::move(stdin_);
}
std::optional<UniqueFd> Child::take_stdout() {
    if (!stdout_) return std::nullopt;
    return std::move(stdout_);
}
std::optional<UniqueFd> Child::take_stderr() {
    if (!stderr_) return std::nullopt;
    return std::move(stderr_);
}

// Returns the raw waitpid status, not the exit code: exit code 3 arrives as 768 and needs
// WEXITSTATUS. A second call is refused because the system may have given the pid to another
// process.
Result<int> Child::wait() {
    if (reaped_) return std::unexpected(Error("child process was already reaped"));
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid_, &status, 0);
        if (r == pid_) break;
        if (r < 0 && errno == EINTR) continue;
        return std::unexpected(Error::from_errno(errno));
    }
    reaped_ = true;
    return status;
}

// Dropping an earlier change to the same key makes the last call win and keeps each key in the
// list once.
Command& Command::env(std::string key, std::string value) {
    std::erase_if(env_changes_, [&](const auto& c) { return c.first == key; });
    env_changes_.emplace_back(std::move(key), std::move(value));
    return *this;
}

Command& Command::env_remove(std::string key) {
    std::erase_if(env_changes_, [&](const auto& c) { return c.first == key; });
    env_changes_.emplace_back(std::move(key), std::nullopt);
    return *this;
}

// The outer optional tells whether the key was changed at all; an inner nullopt means that it is
// to be removed.
std::optional<std::optional<std::string>> Command::env_change(std::string_view key) const {
    for (const auto& [k, v] : env_changes_) {
        if (k == key) return v;
    }
    return std::nullopt;
}

std::vector<std::string> Command::environment() const {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        std::string_view key = eq == std::string_view::npos ? entry : entry.substr(0, eq);
        // Tests only the outer optional, so inherited entries are skipped for removed keys as well
        // as for replaced ones. The loop below adds back just those with a value.
        if (env_change(key)) continue;
        out.emplace_back(entry);
    }
    for (const auto& [k, v] : env_changes_) {
        if (v) out.push_back(k + "=" + *v);
    }
    return out;
}

namespace {

// Frees the file actions on every return path of spawn, which has several early ones.
struct FileActions {
    posix_spawn_file_actions_t fa;
    FileActions() { posix_spawn_file_actions_init(&fa); }
    ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

struct SpawnAttr {
    posix_spawnattr_t attr;
    SpawnAttr() { posix_spawnattr_init(&attr); }
    ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

// Arranges one standard stream of the child; for a pipe, returns our end.
Result<UniqueFd> plan_stream(posix_spawn_file_actions_t* fa, Stdio how, int target,
                             std::vector<UniqueFd>& child_ends) {
    switch (how) {
        case Stdio::Inherit:
            return UniqueFd();
        case Stdio::Null: {
            int flags = target == STDIN_FILENO ? O_RDONLY : O_WRONLY;
            if (int e = posix_spawn_file_actions_addopen(fa, target, "/dev/null", flags, 0))
                return std::unexpected(Error::from_errno(e));
            return UniqueFd();
        }
        case Stdio::Piped: {
            int p[2];
            // Close-on-exec keeps the original pipe descriptors out of the started program. The
            // copy that dup2 makes on the target number does not carry the flag and stays open
            // there.
            if (::pipe2(p, O_CLOEXEC) != 0) return std::unexpected(Error::from_errno(errno));
            UniqueFd read_end(p[0]), write_end(p[1]);
            UniqueFd& child_end = target == STDIN_FILENO ? read_end : write_end;
            if (int e = posix_spawn_file_actions_adddup2(fa, child_end.get(), target))
                return std::unexpected(Error::from_errno(e));
            UniqueFd ours = target == STDIN_FILENO ? std::move(write_end) : std::move(read_end);
            // The child's end must stay open here until posix_spawnp has run. It closes when spawn
            // returns; otherwise a reader of the child's output would never reach end of file.
            child_ends.push_back(std::move(child_end));
            return ours;
        }
    }
    return UniqueFd();
}

}  // namespace

Result<Child> Command::spawn() const {
    FileActions fa;
    SpawnAttr sa;
    std::vector<UniqueFd> child_ends;
    Child child;

    auto in = plan_stream(&fa.fa, stdin_, STDIN_FILENO, child_ends);
    if (!in) return std::unexpected(in.error());
    auto out = plan_stream(&fa.fa, stdout_, STDOUT_FILENO, child_ends);
    if (!out) return std::unexpected(out.error());
    auto err = plan_stream(&fa.fa, stderr_, STDERR_FILENO, child_ends);
    if (!err) return std::unexpected(err.error());
    for (const auto& [fd, child_fd] : passed_fds_) {
        // glibc clears close-on-exec when a descriptor is duplicated onto itself.
        if (int rc = posix_spawn_file_actions_adddup2(&fa.fa, fd, child_fd); rc != 0)
            return std::unexpected(Error::from_errno(rc, "failed to pass a descriptor"));
    }

    // A blocked signal mask and an ignored SIGPIPE both survive exec, so the child is given an
    // empty mask and the default SIGPIPE action.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&sa.attr, &none);
    posix_spawnattr_setsigdefault(&sa.attr, &defaults);
    if (new_group_) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 makes the child the leader of a new group whose id is its own pid.
        posix_spawnattr_setpgroup(&sa.attr, 0);
    }
    posix_spawnattr_setflags(&sa.attr, flags);

    // envp points into these strings, so the vector must stay alive and unchanged until the spawn
    // call.
    std::vector<std::string> env = environment();
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_store;
    argv_store.reserve(args_.size() + 1);
    argv_store.push_back(program_);
    for (const auto& a : args_) argv_store.push_back(a);
    std::vector<char*> argv;
    // Pointers are taken only after argv_store is complete, since a reallocation would move the
    // short strings.
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawnp(&pid, program_.c_str(), &fa.fa, &sa.attr, argv.data(), envp.data());
    // posix_spawnp returns the error number instead of setting errno.
    if (rc != 0) {
        return std::unexpected(Error::from_errno(rc, "failed to start " + program_));
    }
    child.pid_ = pid;
    child.stdin_ = std::move(*in);
    child.stdout_ = std::move(*out);
    child.stderr_ = std::move(*err);
    // Failure here is tolerated: the child is already running, so it is returned without a pidfd.
    long pfd = ::syscall(SYS_pidfd_open, pid, 0);
    if (pfd >= 0) {
        int fd = static_cast<int>(pfd);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        child.pidfd_.reset(fd);
    }
    return child;
}

OnceCell<HostEnvironment>& HOST_ENVIRONMENT() {
    static OnceCell<HostEnvironment> cell;
    return cell;
}

void remember_host_values(const std::filesystem::path& installation_root,
                          std::span<const EnvUpdate> updates) {
    HostEnvironment env;
    env.installation_root = installation_root;
    for (const auto& u : updates) {
        // A variable that the host lacks is stored as nullopt, so that it is later removed and not
        // set to an empty value.
        const char* v = std::getenv(u.name.c_str());
        env.remembered_values.emplace_back(u.name,
                                           v ? std::optional<std::string>(v) : std::nullopt);
    }
    HOST_ENVIRONMENT().set(std::move(env));
}

namespace {
// Compares components as written, without resolving links. An empty root contains nothing, so no
// entry is dropped for it.
bool lies_inside(const std::filesystem::path& entry, const std::filesystem::path& root) {
    auto e = entry.begin();
    for (auto r = root.begin(); r != root.end(); ++r) {
        // A trailing separator on the root is an empty last component.
        if (r->empty() && std::next(r) == root.end()) break;
        if (e == entry.end() || *e != *r) return false;
        ++e;
    }
    return !root.empty();
}
}  // namespace

// With root /opt/app, "/opt/app/usr/lib:/opt/host/lib" becomes "/opt/host/lib". Empty entries are
// dropped, and nullopt is returned when nothing is left, so that the caller removes the variable.
std::optional<std::string> host_library_path(std::optional<std::string_view> current,
                                             const std::filesystem::path& installation_root) {
    if (!current) return std::nullopt;
    std::string joined;
    bool any = false;
    std::string_view rest = *current;
    while (true) {
        auto colon = rest.find(':');
        std::string_view entry = rest.substr(0, colon);
        if (!entry.empty() && !lies_inside(std::filesystem::path(entry), installation_root)) {
            if (any) joined += ':';
            joined += entry;
            any = true;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    if (!any) return std::nullopt;
    return joined;
}

void HostEnvironment::apply(Command& command,
                            std::optional<std::string_view> ld_library_path) const {
    for (const auto& [name, value] : remembered_values) {
        if (value) {
            command.env(name, *value);
        } else {
            command.env_remove(name);
        }
    }
    if (auto lib = host_library_path(ld_library_path, installation_root)) {
        command.env("LD_LIBRARY_PATH", *lib);
    } else {
        command.env_remove("LD_LIBRARY_PATH");
    }
}

// Until values have been remembered, the command simply inherits the current environment. Changes
// the caller makes afterwards replace the restored values, because the last change to a key wins.
Command host_command(std::string program) {
    Command command(std::move(program));
    if (const HostEnvironment* host = HOST_ENVIRONMENT().get()) {
        const char* lib = std::getenv("LD_LIBRARY_PATH");
        host->apply(command, lib ? std::optional<std::string_view>(lib) : std::nullopt);
    }
    return command;
}

}  // namespace vantrel::base
