/*
 * Connects to one NDI sender by name and turns the runtime's captures into owned results.
 * create_sdk_source initialises the runtime, looks the sender up through a short-lived finder and
 * hands the new receiver to an NdiSdkSource, which destroys it at the end. After that, capture is
 * called repeatedly, and the object remembers between calls whether it was ever connected and how
 * long it has been silent.
 */
#include "media/live/ndi/ndi_sdk_source.h"

#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "base/text_checks.h"

namespace vantrel::media::live::ndi {

// Fractions of a millisecond are dropped: 1 s and 500,900,000 ns give 1500, and anything under 1
// ms gives 0. The sum is formed in 128 bits so that a huge duration reaches the cap instead of
// wrapping to a short wait.
uint32_t timeout_millis(base::Duration d) {
    const unsigned __int128 ms =
        static_cast<unsigned __int128>(d.as_secs()) * 1000 + d.subsec_nanos() / 1'000'000;
    constexpr auto cap = std::numeric_limits<uint32_t>::max();
    return ms > cap ? cap : uint32_t(ms);
}

std::expected<DiscoveredSource, NdiConnectError> select_named_source_from_array(
    const NdiSource* sources, uint32_t count, const std::string& name) {
    std::optional<DiscoveredSource> chosen;
    // A null array counts as an empty list and ends as SourceNotFound.
    for (uint32_t i = 0; sources && i < count; ++i) {
        const NdiSource& s = sources[i];
        if (!s.name || base::text::utf8_lossy(s.name) != name) continue;
        DiscoveredSource found{name, std::nullopt};
        if (s.url_address && *s.url_address) found.url_address = std::string(s.url_address);
        if (!chosen) {
            chosen = std::move(found);
            // Two entries count as one sender only if both have an address and the addresses
            // match. Cam@a twice gives Cam@a; Cam@a with Cam@b, or with a Cam without address,
            // fails.
            continue;
        }
        // The same sender listed twice is harmless; two senders with one name
        // cannot be told apart, so neither is picked.
        if (!chosen->url_address || !found.url_address ||
            *chosen->url_address != *found.url_address)
            return std::unexpected(NdiConnectError{
                NdiConnectError::Kind::Failed,
                fmt::format("multiple NDI sources named {:?}; rename one source to disambiguate",
                            name)});
    }
    if (!chosen) return std::unexpected(NdiConnectError{NdiConnectError::Kind::SourceNotFound, {}});
    return std::move(*chosen);
}

namespace {

std::expected<DiscoveredSource, NdiConnectError> find_source_by_name(const NdiLib* lib,
                                                                     const std::string& name) {
    NdiFindCreate create;
    void* finder = lib->find_create_v2(&create);
    if (!finder)
        return std::unexpected(
            NdiConnectError{NdiConnectError::Kind::Failed, "NDIlib_find_create_v2 returned null"});
    // One look after one wait: a sender that shows up later is for the next attempt.
    lib->find_wait_for_sources(finder, NDI_SOURCE_WAIT_MS);
    uint32_t count = 0;
    const NdiSource* sources = lib->find_get_current_sources(finder, &count);
    // The choice copies its strings, so it must come before the finder, which owns the list, is
    // destroyed.
    auto chosen = select_named_source_from_array(sources, count, name);
    lib->find_destroy(finder);
    return chosen;
}

}  // namespace

std::expected<std::unique_ptr<NdiSdkSource>, NdiConnectError> create_sdk_source(
    const NdiLib* lib, const std::string& name) {
    if (!lib->initialize())
        return std::unexpected(NdiConnectError{NdiConnectError::Kind::RuntimeUnavailable, {}});
    auto source = find_source_by_name(lib, name);
    if (!source) return std::unexpected(std::move(source.error()));
    NdiRecvCreateV3 create;
    // These pointers borrow from source, which lives until the function returns and so outlasts
    // the create call.
    create.source.name = source->name.c_str();
    create.source.url_address = source->url_address ? source->url_address->c_str() : nullptr;
    void* receiver = lib->recv_create_v3(&create);
    if (!receiver)
        return std::unexpected(
            NdiConnectError{NdiConnectError::Kind::Failed, "NDIlib_recv_create_v3 returned null"});
    return std::make_unique<NdiSdkSource>(lib, receiver);
}

NdiSdkSource::~NdiSdkSource() {
    lib_->recv_destroy(receiver_);
}

CaptureResult NdiSdkSource::capture(base::Duration timeout) {
    NdiVideoFrameV2 frame{};  // every member zero before each capture
    const int32_t type =
        lib_->recv_capture_v2(receiver_, &frame, nullptr, nullptr, timeout_millis(timeout));
    if (type == NDI_FRAME_TYPE_VIDEO) {
        // Copied out before the runtime gets its buffer back; a frame that
        // cannot be read safely is given back unread.
        auto owned = copy_captured_frame(frame);
        // Given back even when the copy was refused, or the runtime's buffer would leak. Such a
        // frame still proves that the sender is there, so it resets the silence count.
        lib_->recv_free_video_v2(receiver_, &frame);
        connected_ = true;
        silent_ = 0;
        if (owned) return std::move(*owned);
        return CaptureNothing{};
    }
    const int32_t connections = lib_->recv_get_no_connections(receiver_);
    if (type == NDI_FRAME_TYPE_ERROR) return CaptureLost{};
    if (connections > 0) {
        connected_ = true;
        silent_ = 0;
        return CaptureNothing{};
    }
    // Before the first contact, having no connection just means still connecting, however long it
    // takes.
    if (!connected_) return CaptureNothing{};
    // With a limit of 3, captures without a connection after contact give nothing, nothing, lost.
    // The count stops at its maximum, so it cannot wrap to zero and make a lost connection look
    // alive.
    if (silent_ < std::numeric_limits<uint32_t>::max()) ++silent_;
    if (silent_ >= NDI_SILENT_CAPTURES_LOST) return CaptureLost{};
    return CaptureNothing{};
}

}  // namespace vantrel::media::live::ndi
