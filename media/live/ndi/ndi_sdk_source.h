#pragma once
// The runtime-facing half of one NDI connection, used only on its receiver
// thread: the sender with exactly the requested name, the runtime receiver
// connected to it, and each capture turned into a frame, nothing, or a lost
// connection.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/time.h"
#include "media/live/ndi/ndi_frame.h"
#include "media/live/ndi/ndi_runtime.h"

namespace vantrel::media::live::ndi {

struct NdiConnectError {
    enum class Kind : uint8_t { RuntimeUnavailable, SourceNotFound, Failed };
    Kind kind = Kind::Failed;
    std::string message;  // Failed
    bool operator==(const NdiConnectError&) const = default;
};

struct DiscoveredSource {
    std::string name;
    std::optional<std::string> url_address;  // absent when none or empty
    bool operator==(const DiscoveredSource&) const = default;
};

// The one sender named `name` in the runtime's list (byte for byte); the same
// sender listed twice is one, two with that name are refused.
std::expected<DiscoveredSource, NdiConnectError> select_named_source_from_array(
    const NdiSource* sources, uint32_t count, const std::string& name);

struct CaptureNothing {};
struct CaptureLost {};
using CaptureResult = std::variant<OwnedNdiFrame, CaptureNothing, CaptureLost>;

// Where the receiver thread gets frames from: the runtime's receiver, or a
// stand-in in tests of the loop.
class NdiFrameSource {
  public:
    virtual ~NdiFrameSource() = default;
    virtual CaptureResult capture(base::Duration timeout) = 0;
};

inline constexpr uint32_t NDI_SOURCE_WAIT_MS = 2000;
inline constexpr uint32_t NDI_SILENT_CAPTURES_LOST = 3;

class NdiSdkSource final : public NdiFrameSource {
  public:
    NdiSdkSource(const NdiLib* lib, void* receiver) : lib_(lib), receiver_(receiver) {}
    NdiSdkSource(const NdiSdkSource&) = delete;
    NdiSdkSource& operator=(const NdiSdkSource&) = delete;
    ~NdiSdkSource() override;
    CaptureResult capture(base::Duration timeout) override;

  private:
    const NdiLib* lib_;
    void* receiver_;
    bool connected_ = false;
    uint32_t silent_ = 0;
};

// Initialises the runtime, waits once for the named sender and connects to it.
std::expected<std::unique_ptr<NdiSdkSource>, NdiConnectError> create_sdk_source(
    const NdiLib* lib, const std::string& name);

// Whole milliseconds, capped at the largest 32-bit count.
uint32_t timeout_millis(base::Duration d);

}  // namespace vantrel::media::live::ndi
