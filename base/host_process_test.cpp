/*
 * Checks that host children see the remembered environment while this process keeps its own
 * values, and how `Command` starts a child. The path filter and `HostEnvironment::apply` are
 * tested without starting anything; the later tests run real children and read their output
 * through a pipe. The last test changes the process environment and fills the process-wide record,
 * which keeps its first value, so its steps must stay in order.
 */
#include "base/host_process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>

// Declared at global scope, so that it names the C library's variable and not a member of the
// namespace below.
extern char** environ;

namespace vantrel::base {
namespace {

std::string read_all(UniqueFd fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        // An interrupted read is repeated. Zero means that the last write end was closed; another
        // error also ends the loop and keeps the bytes read so far.
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// Runs `env` through the command and returns what the child saw.
std::set<std::string> child_env(Command cmd) {
    cmd.set_stdout(Stdio::Piped).set_stdin(Stdio::Null);
    auto child = cmd.spawn();
    EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().report());
    if (!child) return {};
    // The pipe is drained before the wait: a child that fills it blocks in its write, and waiting
    // first would then never end.
    std::string text = read_all(*child->take_stdout());
    auto status = child->wait();
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.insert(line);
    return lines;
}

std::set<std::string> process_env() {
    std::set<std::string> lines;
    for (char** e = environ; *e; ++e) lines.insert(*e);
    return lines;
}

std::optional<std::string> value_in(const std::set<std::string>& env, const std::string& key) {
    for (const auto& line : env) {
        // The '=' belongs to the prefix, so a key does not match a longer name that begins with
        // it.
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return std::nullopt;
}

TEST(HostLibraryPath, DropsEntriesInsideTheInstallationRoot) {
    // The neighbours /opt/appx and /opt/ap catch a comparison by plain string prefix, and /b
    // before /a shows that the remaining entries keep their order.
    struct Case {
        std::optional<std::string_view> current;
        std::optional<std::string> expected;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"/opt/app/usr/lib::/usr/local/lib", "/usr/local/lib"},
        {"/opt/app/usr/lib", std::nullopt},
        {"/opt/app", std::nullopt},
        {"/opt/appx/lib:/opt/ap/lib", "/opt/appx/lib:/opt/ap/lib"},
        {"::", std::nullopt},
        {"/b:/opt/app/lib64:/a", "/b:/a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host_library_path(c.current, "/opt/app"), c.expected)
            << c.current.value_or("<unset>");
        EXPECT_EQ(host_library_path(c.current, "/opt/app/"), c.expected);
    }
}

TEST(HostEnvironmentApply, RestoresRememberedValuesOnTheCommandOnly) {
    HostEnvironment host{"/opt/app",
                         {{"GST_PLUGIN_PATH_1_0", std::nullopt},
                          {"GST_REGISTRY_1_0", std::string("/home/u/reg.bin")}}};
    Command cmd("env");
    host.apply(cmd, "/opt/app/usr/lib:/usr/lib/extra");
    // The outer optional says that the command changes the variable, the empty inner one that it
    // removes it. A bare nullopt would mean no change at all.
    EXPECT_EQ(cmd.env_change("GST_PLUGIN_PATH_1_0"), std::optional<std::optional<std::string>>(
                                                         std::optional<std::string>()));
    EXPECT_EQ(cmd.env_change("GST_REGISTRY_1_0"), std::optional<std::string>("/home/u/reg.bin"));
    EXPECT_EQ(cmd.env_change("LD_LIBRARY_PATH"), std::optional<std::string>("/usr/lib/extra"));
    EXPECT_FALSE(cmd.env_change("PATH").has_value());

    Command none("env");
    host.apply(none, std::nullopt);
    EXPECT_EQ(none.env_change("LD_LIBRARY_PATH"),
              std::optional<std::optional<std::string>>(std::optional<std::string>()));
}

TEST(Command, MissingProgramIsAnError) {
    auto child = Command("vantrel-no-such-program-here").spawn();
    ASSERT_FALSE(child.has_value());
}

TEST(Command, NewProcessGroupIsLedByTheChild) {
    Command cmd("sh");
    // The shell expands $$ to its own process id, so ps prints the group of the very process that
    // `pid()` names.
    cmd.args({"-c", "ps -o pgid= -p $$"}).set_stdout(Stdio::Piped).new_process_group();
    auto child = cmd.spawn();
    ASSERT_TRUE(child.has_value());
    std::string out = read_all(*child->take_stdout());
    ASSERT_TRUE(child->wait().has_value());
    EXPECT_EQ(std::stol(out), static_cast<long>(child->pid()));
}

// One test owns the process-wide record: first without it, then with it.
TEST(HostCommand, ChildSeesHostValuesOnceRemembered) {
    ASSERT_FALSE(HOST_ENVIRONMENT().is_set());
    EXPECT_EQ(child_env(host_command("env")), process_env());

    ::setenv("GST_REGISTRY_1_0", "/host/registry.bin", 1);
    ::unsetenv("GST_PLUGIN_PATH_1_0");
    const EnvUpdate updates[] = {{"GST_PLUGIN_PATH_1_0", "/opt/app/usr/lib/gstreamer-1.0"},
                                 {"GST_PLUGIN_SYSTEM_PATH_1_0", ""},
                                 {"GST_REGISTRY_1_0", "/data/gstreamer-registry.bin"}};
    // Must run before the loop below; afterwards the registry would be remembered as
    // /data/gstreamer-registry.bin instead of /host/registry.bin.
    remember_host_values("/opt/app", updates);
    for (const auto& u : updates) ::setenv(u.name.c_str(), u.value.c_str(), 1);
    ::setenv("LD_LIBRARY_PATH", "/opt/app/usr/lib::/usr/local/lib", 1);

    // A later record does not replace the first.
    const EnvUpdate other[] = {{"GST_REGISTRY_1_0", "x"}};
    remember_host_values("/elsewhere", other);
    EXPECT_EQ(HOST_ENVIRONMENT().get()->installation_root, "/opt/app");

    auto env = child_env(host_command("env"));
    EXPECT_EQ(value_in(env, "GST_PLUGIN_PATH_1_0"), std::nullopt);
    EXPECT_EQ(value_in(env, "GST_PLUGIN_SYSTEM_PATH_1_0"), std::nullopt);
    EXPECT_EQ(value_in(env, "GST_REGISTRY_1_0"), "/host/registry.bin");
    EXPECT_EQ(value_in(env, "LD_LIBRARY_PATH"), "/usr/local/lib");
    EXPECT_EQ(value_in(env, "PATH"), std::string(std::getenv("PATH")));
    // The process keeps its own values.
    EXPECT_STREQ(std::getenv("GST_PLUGIN_PATH_1_0"), "/opt/app/usr/lib/gstreamer-1.0");

    ::setenv("LD_LIBRARY_PATH", "/opt/app/usr/lib", 1);
    // The library path changed after the record was made, yet the child follows it, because the
    // current value is filtered. Its only entry lies in the root, so the variable is absent, not
    // empty.
    EXPECT_EQ(value_in(child_env(host_command("env")), "LD_LIBRARY_PATH"), std::nullopt);

    for (const auto& u : updates) ::unsetenv(u.name.c_str());
    ::unsetenv("LD_LIBRARY_PATH");
}

}  // namespace
}  // namespace vantrel::base
