/*
 * Builds small installation trees in a temporary directory and checks how roots are listed,
 * filtered and turned into a layout and variables. The planning tests fill a GstreamerBundleEnv by
 * hand and so do not depend on the real environment. The two configure tests do change it, so
 * their bodies run in the child process of EXPECT_EXIT and report back through the exit code or a
 * file. The last test follows the remembered values all the way into a spawned program.
 */
#include "base/gstreamer_bundle.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include <unistd.h>

#include "base/host_process.h"
#include "base/testing/temp_dir.h"

namespace vantrel::base {
namespace {

namespace fs = std::filesystem;

// googletest builds a new fixture object for each test, so each one has its own tmp_. The name
// given to make_root selects a subdirectory, which lets one test keep several roots side by side.
class BundleTree : public ::testing::Test {
  protected:
    // A root with a dummy plug-in and, optionally, a scanner script.
    fs::path make_root(const std::string& name, const char* plugin_dir = "usr/lib/gstreamer-1.0",
                       bool scanner = true, bool scanner_exec = true) {
        fs::path root = tmp_ / name;
        fs::create_directories(root / plugin_dir);
        // The content is irrelevant, since the search looks at the extension and never loads the
        // file.
        std::ofstream(root / plugin_dir / "libgstdummy.so") << "not really a plug-in";
        if (scanner) {
            fs::path s = root / "usr/libexec/gstreamer-1.0/gst-plugin-scanner";
            fs::create_directories(s.parent_path());
            std::ofstream(s) << "#!/bin/sh\nexit 0\n";
            // Without execute bits the scanner exists but must be refused, which tests the mode
            // check and not just a missing file.
            fs::permissions(s, scanner_exec ? fs::perms::owner_all
                                            : fs::perms::owner_read | fs::perms::owner_write);
        }
        return root;
    }
    test_support::TempDir tmp_{"vantrel-bundle"};
};

TEST_F(BundleTree, FullTreeGivesExactlyTheFourVariables) {
    fs::path root = make_root("app");
    GstreamerBundleEnv env;
    env.explicit_root = root;
    // This file is never created: planning only copies the path into a variable. Comparing whole
    // vectors also fixes the order of the four entries.
    env.registry_path = tmp_ / "data/gstreamer-registry.bin";
    auto plan = bundled_gstreamer_plan(env);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->layout.root, root);
    std::vector<GstreamerVariable> expected = {
        {"GST_PLUGIN_PATH_1_0", (root / "usr/lib/gstreamer-1.0").string()},
        {"GST_PLUGIN_SYSTEM_PATH_1_0", ""},
        {"GST_PLUGIN_SCANNER_1_0",
         (root / "usr/libexec/gstreamer-1.0/gst-plugin-scanner").string()},
        {"GST_REGISTRY_1_0", (tmp_ / "data/gstreamer-registry.bin").string()},
    };
    EXPECT_EQ(plan->updates, expected);
}

TEST_F(BundleTree, LayoutRules) {
    fs::path lib64 = make_root("lib64only", "lib64/gstreamer-1.0", false);
    auto l = layout_for_root(lib64);
    ASSERT_TRUE(l);
    EXPECT_EQ(plugin_path_value(l->plugin_dirs), (lib64 / "lib64/gstreamer-1.0").string());
    EXPECT_EQ(l->scanner, std::nullopt);
    // With neither a scanner nor a registry, only the plug-in path and the system path remain.
    EXPECT_EQ(bundled_gstreamer_updates(*l, std::nullopt).size(), 2u);

    fs::path noexec = make_root("noexec", "usr/lib/gstreamer-1.0", true, false);
    EXPECT_EQ(layout_for_root(noexec)->scanner, std::nullopt);

    // The directory has the right name but holds no .so file, so the root gives no layout.
    fs::create_directories(tmp_ / "empty/usr/lib/gstreamer-1.0");
    std::ofstream(tmp_ / "empty/usr/lib/gstreamer-1.0/readme.txt") << "x";
    EXPECT_EQ(layout_for_root(tmp_ / "empty"), std::nullopt);
}

TEST_F(BundleTree, CandidateRootsAreSafe) {
    fs::path image = make_root("image");
    // The program file is not created. The containment check resolves the part of the path that
    // exists and keeps the rest as written.
    fs::path inside = image / "usr/bin/vantrel";
    fs::path outside = tmp_ / "elsewhere/bin/vantrel";

    // The explicit root without plug-ins is skipped and the image root is tried next.
    GstreamerBundleEnv env;
    env.explicit_root = tmp_ / "nothing-here";
    env.image_root = image;
    env.executable = inside;
    auto plan = bundled_gstreamer_plan(env);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->layout.root, image);

    // An image root that does not hold the running program is not honoured.
    env.executable = outside;
    EXPECT_EQ(bundled_gstreamer_plan(env), std::nullopt);

    // System prefixes never count, whoever names them.
    GstreamerBundleEnv system;
    // Before filtering, the candidates are /usr, /, /usr/bin, / and /usr: the two named roots,
    // then three derived from the executable. Only /usr/bin survives.
    system.explicit_root = "/usr";
    system.image_root = "/";
    system.executable = "/usr/bin/vantrel";
    for (const auto& c : bundle_root_candidates(system)) {
        EXPECT_NE(c, fs::path("/usr"));
        EXPECT_NE(c, fs::path("/"));
    }
    GstreamerBundleEnv local;
    local.executable = "/usr/local/bin/vantrel";
    // /usr/local is derived from the executable as well, but is dropped as a system prefix.
    EXPECT_EQ(bundle_root_candidates(local), std::vector<fs::path>{"/usr/local/bin"});

    // The executable is put back inside the image, so the plan would succeed again and only the
    // disable switch can explain the empty result.
    env.disabled = true;
    env.executable = inside;
    EXPECT_EQ(bundled_gstreamer_plan(env), std::nullopt);
}

TEST(BundleRoots, FromTheExecutable) {
    EXPECT_EQ(current_exe_bundle_roots("/opt/app/usr/bin/vantrel"),
              (std::vector<fs::path>{"/opt/app/usr/bin", "/opt/app", "/opt/app/usr"}));
    // The parent of bin is named "app" and not "usr", so no third root is added.
    EXPECT_EQ(current_exe_bundle_roots("/opt/app/bin/vantrel"),
              (std::vector<fs::path>{"/opt/app/bin", "/opt/app"}));
}

// Surrounding spaces and letter case do not matter. The null case stands for a variable that
// getenv does not find.
TEST(BundleDisable, TruthyValues) {
    EXPECT_TRUE(bundle_disable_value_is_truthy(" Yes "));
    EXPECT_TRUE(bundle_disable_value_is_truthy("ON"));
    EXPECT_FALSE(bundle_disable_value_is_truthy("0"));
    EXPECT_FALSE(bundle_disable_value_is_truthy("no"));
    EXPECT_FALSE(bundle_disable_value_is_truthy(""));
    EXPECT_FALSE(bundle_disable_value_is_truthy("\xff"));
    EXPECT_FALSE(bundle_disable_value_is_truthy(nullptr));
}

// Changes the environment, so it runs in a child process.
TEST_F(BundleTree, ConfigureSetsTheVariablesAfterRemembering) {
    fs::path root = make_root("run");
    EXPECT_EXIT(
        {
            ::setenv("VANTREL_GSTREAMER_BUNDLE_DIR", root.c_str(), 1);
            ::unsetenv("VANTREL_DISABLE_BUNDLED_GSTREAMER");
            ::setenv("GST_PLUGIN_SYSTEM_PATH_1_0", "/host/plugins", 1);
            std::string seen_before;
            size_t remembered = 0;
            configure_bundled_gstreamer_before_init(
                [&](const fs::path& r, std::span<const GstreamerVariable> updates) {
                    // Reads the variable while the callback runs; seeing the host's value here
                    // proves that nothing has been overwritten yet.
                    seen_before = std::getenv("GST_PLUGIN_SYSTEM_PATH_1_0");
                    // The count is three or four, as the registry entry depends on a data
                    // directory being found. The check below therefore asks for at least three.
                    remembered = r == root ? updates.size() : 0;
                });
            bool ok = seen_before == "/host/plugins" && remembered >= 3 &&
                      std::string(std::getenv("GST_PLUGIN_SYSTEM_PATH_1_0")).empty() &&
                      std::string(std::getenv("GST_PLUGIN_PATH_1_0")) ==
                          (root / "usr/lib/gstreamer-1.0").string();
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The whole start-up path: the bundle is configured for this process, while a
// host program started through host_command sees the host's values again.
TEST_F(BundleTree, HostChildSeesTheHostEnvironment) {
    fs::path root = make_root("host");
    // Variables set in the exiting child process are lost to the test, so the captured output
    // travels through this file.
    fs::path out = tmp_ / "env.txt";
    EXPECT_EXIT(
        {
            ::setenv("VANTREL_GSTREAMER_BUNDLE_DIR", root.c_str(), 1);
            ::unsetenv("VANTREL_DISABLE_BUNDLED_GSTREAMER");
            ::setenv("GST_PLUGIN_SYSTEM_PATH_1_0", "/host/plugins", 1);
            ::unsetenv("GST_PLUGIN_PATH_1_0");
            std::string lib = (root / "usr/lib").string() + ":/opt/host/lib";
            ::setenv("LD_LIBRARY_PATH", lib.c_str(), 1);
            configure_bundled_gstreamer_before_init(
                [](const fs::path& r, std::span<const EnvUpdate> updates) {
                    remember_host_values(r, updates);
                });
            Command env = host_command("env");
            env.set_stdout(Stdio::Piped).set_stdin(Stdio::Null);
            auto child = env.spawn();
            if (!child) std::_Exit(2);
            auto pipe = child->take_stdout();
            std::string text;
            char buf[4096];
            ssize_t n;
            while ((n = ::read(pipe->get(), buf, sizeof buf)) > 0) text.append(buf, size_t(n));
            (void)child->wait();
            std::ofstream(out) << text;
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    std::ifstream in(out);
    std::string line, system_path, plugin_path, lib_path;
    bool has_plugin_path = false;
    while (std::getline(in, line)) {
        // 27 is the length of the name with its equals sign, so substr leaves just the value; 16
        // does the same for LD_LIBRARY_PATH below.
        if (line.rfind("GST_PLUGIN_SYSTEM_PATH_1_0=", 0) == 0) system_path = line.substr(27);
        if (line.rfind("GST_PLUGIN_PATH_1_0=", 0) == 0) has_plugin_path = true;
        if (line.rfind("LD_LIBRARY_PATH=", 0) == 0) lib_path = line.substr(16);
    }
    EXPECT_EQ(system_path, "/host/plugins");
    EXPECT_FALSE(has_plugin_path) << "a variable the host did not have stays unset";
    // The list was <root>/usr/lib:/opt/host/lib, and the entry inside the private installation has
    // been removed.
    EXPECT_EQ(lib_path, "/opt/host/lib");
}

}  // namespace
}  // namespace vantrel::base
