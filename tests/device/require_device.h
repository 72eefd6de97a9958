#pragma once
// Device tests need a real kernel driver (a sound card, a camera, a DMA-BUF
// exporter). On a plain machine they skip with the reason; inside
// tools/device-vm, where the drivers are loaded (VANTREL_DEVICE_VM is set), a
// missing device is a failure rather than a silent skip.

#include <gtest/gtest.h>

#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace vantrel::testing {

// Why the device node at `path` cannot be used, or nothing when it can.
inline std::optional<std::string> device_unusable(const char* path) {
    if (::access(path, R_OK | W_OK) == 0) return std::nullopt;
    const int err = errno;
    return std::string(path) + ": " + std::strerror(err) +
           (err == ENOENT ? " (run the device tests with tools/device-vm)" : "");
}

inline bool inside_device_vm() {
    return std::getenv("VANTREL_DEVICE_VM") != nullptr;
}

}  // namespace vantrel::testing

// Skips the test (fails it inside the device VM) unless the node at `path`
// can be opened for reading and writing.
#define VANTREL_REQUIRE_DEVICE(path)                                     \
    do {                                                                 \
        if (auto why_ = ::vantrel::testing::device_unusable(path)) {     \
            if (::vantrel::testing::inside_device_vm()) FAIL() << *why_; \
            GTEST_SKIP() << *why_;                                       \
        }                                                                \
    } while (false)

// The device VM's PipeWire daemon, reached by this process alone: GStreamer
// hides the V4L2 cameras that PipeWire also offers, and the other tests need
// them seen as V4L2.
#define VANTREL_REQUIRE_PIPEWIRE()                                                            \
    do {                                                                                      \
        const char* dir_ = std::getenv("VANTREL_VM_PIPEWIRE");                                \
        if (!dir_ || !std::filesystem::exists(std::filesystem::path(dir_) / "pipewire-0")) {  \
            if (::vantrel::testing::inside_device_vm())                                       \
                FAIL() << "no PipeWire daemon in the device VM (run tools/install-deps)";     \
            GTEST_SKIP() << "no PipeWire daemon (run the device tests with tools/device-vm)"; \
        }                                                                                     \
        ::setenv("PIPEWIRE_RUNTIME_DIR", dir_, 1);                                            \
    } while (false)
