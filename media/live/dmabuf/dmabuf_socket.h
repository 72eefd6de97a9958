#pragma once
// Frames another local process hands over as DMA-BUF descriptors on a Unix
// datagram socket: the wire format and its checks, the claim of the socket
// path (owner lease, staging, publication, release), the receive worker, the
// receiver backend a layer plays, and the registry that shares one worker per
// socket path.

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/file_lock.h"
#include "base/host_process.h"
#include "base/time.h"
#include "media/live/live_receiver.h"
#include "media/video/decoder.h"
#include "media/video/dmabuf_frame.h"
#include "media/video/live_delivery.h"

namespace vantrel::media::live::dmabuf {

inline constexpr size_t DMABUF_WIRE_SIZE = 120;
inline constexpr size_t DMABUF_MAX_FDS = 5;
inline constexpr uint32_t DMABUF_FLAG_ACQUIRE_FENCE = 1;

// Byte offsets of the header fields (little-endian).
namespace dmabuf_wire {
inline constexpr size_t MAGIC = 0, VERSION = 8, HEADER_LENGTH = 10, FLAGS = 12, FRAME_ID = 16,
                        PTS_NS = 24, WIDTH = 32, HEIGHT = 36, FOURCC = 40, PLANE_COUNT = 44,
                        MODIFIER = 48, PLANES = 56, PLANE_SLOT = 16, PLANE_OFFSET = 0,
                        PLANE_STRIDE = 8, PLANE_RESERVED = 12;
inline constexpr std::array<uint8_t, 8> MAGIC_BYTES{'K', 'X', 'D', 'B', 'U', 'F', '1', 0};
}  // namespace dmabuf_wire

struct DmabufFrameMetadata {
    std::vector<video::DmabufPlaneLayout> planes;
    base::Duration pts;
    uint64_t frame_id = 0;
    uint64_t modifier = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fourcc = 0;
    bool acquire_fence = false;
};

// The header a producer sends, before it is encoded; tests and the sender use it.
struct DmabufWireHeader {
    uint64_t frame_id = 0;
    uint64_t pts_ns = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fourcc = 0;
    uint64_t modifier = 0;
    uint32_t flags = 0;
    std::vector<video::DmabufPlaneLayout> planes;
};
std::array<uint8_t, DMABUF_WIRE_SIZE> encode_dmabuf_frame_header(const DmabufWireHeader& h);

base::Result<DmabufFrameMetadata> decode_dmabuf_frame_metadata(std::span<const uint8_t> bytes);
// Dimension, plane-count, fourcc and layout rules of socket frames.
base::Result<void> validate_dmabuf_socket_frame_layout(
    uint32_t width, uint32_t height, uint32_t fourcc,
    const std::vector<video::DmabufPlaneLayout>& planes);

struct DmabufReceivedFds {
    std::vector<base::UniqueFd> planes;
    std::optional<base::UniqueFd> acquire_fence;
};

struct DmabufFrameMessage {
    DmabufFrameMetadata metadata;
    DmabufReceivedFds fds;
};

// Receives one datagram. An I/O failure keeps its OS error (EAGAIN for the
// read time-out); every descriptor received is closed on every failure.
base::Result<DmabufFrameMessage> receive_dmabuf_frame_message(int socket_fd);
base::Result<void> validate_dmabuf_acquire_fence_policy(const DmabufFrameMetadata& m, bool strict);
base::Result<video::GpuResidentFrame> dmabuf_frame_from_received_frame(DmabufFrameMessage message);

// A sync file that signals when the buffer's pending writes are done.
base::Result<base::UniqueFd> export_sync_file_from_dma_buf(int dmabuf_fd);

bool dmabuf_require_acquire_fence_from_env();

// ---- owner lease and safe removal ----

struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct SocketOwnerRecord {
    uint32_t pid = 0;
    uint64_t start_ticks = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const SocketOwnerRecord&) const = default;
};

std::optional<SocketOwnerRecord> parse_socket_owner_record(std::string_view text);
std::string format_socket_owner_record(const SocketOwnerRecord& r);
base::Result<std::filesystem::path> dmabuf_socket_lease_path(const std::filesystem::path& socket);
base::Result<std::optional<uint64_t>> linux_process_start_ticks(uint32_t pid);
base::Result<void> validate_socket_lease_metadata(const struct stat& st);
base::Result<void> rename_noreplace(const std::filesystem::path& from,
                                    const std::filesystem::path& to);
base::Result<std::optional<std::filesystem::path>> retire_pinned_path(
    const std::filesystem::path& path, FileIdentity expected);
base::Result<bool> remove_pinned_path(const std::filesystem::path& path, FileIdentity expected);
base::Result<bool> stale_owned_socket_can_be_reclaimed(const std::filesystem::path& socket,
                                                       FileIdentity identity,
                                                       const std::optional<SocketOwnerRecord>& rec);

// What pins a path: a path-only descriptor or the locked lease.
struct PinnedPathEntry {
    std::filesystem::path path;
    FileIdentity identity;
    base::UniqueFd fd;
    std::optional<base::FileLock> lock;
};

class AcquiredSocketLease {
  public:
    static base::Result<AcquiredSocketLease> acquire(const std::filesystem::path& socket_path);
    AcquiredSocketLease(AcquiredSocketLease&&) noexcept = default;
    AcquiredSocketLease& operator=(AcquiredSocketLease&&) = delete;
    ~AcquiredSocketLease();

    base::Result<void> write_owner(const SocketOwnerRecord& record);
    PinnedPathEntry commit() &&;
    const std::optional<SocketOwnerRecord>& record() const { return record_; }

  private:
    AcquiredSocketLease() = default;
    std::optional<SocketOwnerRecord> record_;
    std::filesystem::path path_;
    FileIdentity identity_;
    std::optional<base::FileLock> lock_;
    bool created_ = false;
    bool committed_ = false;
};

// ---- socket path claim ----

base::Result<std::filesystem::path> dmabuf_socket_active_path_key(const std::filesystem::path& p);

// A claimed and published socket path; its destructor releases path and lease.
class BoundSocketPath {
  public:
    BoundSocketPath(PinnedPathEntry socket, std::filesystem::path key, PinnedPathEntry lease)
        : socket_(std::move(socket)), key_(std::move(key)), lease_(std::move(lease)) {}
    BoundSocketPath(BoundSocketPath&&) noexcept = default;
    BoundSocketPath& operator=(BoundSocketPath&&) = delete;
    ~BoundSocketPath();
    const std::filesystem::path& path() const { return socket_.path; }

  private:
    PinnedPathEntry socket_;
    std::filesystem::path key_;
    PinnedPathEntry lease_;
    bool released_ = false;
};

struct BoundDmabufSocket {
    base::UniqueFd socket;
    std::unique_ptr<BoundSocketPath> path;
    bool strict_sync = false;
};

base::Result<BoundDmabufSocket> bind_dmabuf_socket(const std::filesystem::path& public_path);
// The claim with its owner-record writer replaceable; the writer runs after
// the socket is staged and pinned and before it is published, which is where
// tests put what another process might do in that window.
using DmabufOwnerWriter =
    std::function<base::Result<void>(AcquiredSocketLease&, const SocketOwnerRecord&)>;
base::Result<BoundDmabufSocket> bind_dmabuf_socket_with_owner_writer(
    const std::filesystem::path& public_path, const DmabufOwnerWriter& write_owner);

// ---- receiver ----

struct DmabufLiveState {
    video::LiveDeliveries deliveries;
    bool first_frame_published = false;
    std::optional<video::GpuResidentFrame> latest_frame;
};

// What the worker and every handle of one input share.
struct DmabufSharedState {
    std::mutex live_mutex;
    DmabufLiveState live;
    video::DmabufImportFeedback feedback;
    std::function<void()> wake;
    std::atomic<bool> stop{false};
    std::atomic<bool> closed{false};
    // No valid frame for the sender time-out; the socket stays bound.
    std::atomic<bool> waiting_for_sender{false};
};

// Owned jointly by the handles; the last one stops and joins the worker.
struct DmabufReceiverInner {
    std::shared_ptr<DmabufSharedState> state;
    std::thread worker;
    ~DmabufReceiverInner();
};

class DmabufReceiver final : public LiveReceiverBackend {
  public:
    static std::unique_ptr<DmabufReceiver> from_inner(std::shared_ptr<DmabufReceiverInner> inner);
    ~DmabufReceiver() override;

    void set_loop_enabled(bool enabled) override { loop_ = enabled; }
    bool attach_frame_sink(std::shared_ptr<video::DecodedFrameSink> sink) override;
    bool delivers_frames_directly() const override;
    bool wakes_for_first_frame() const override;
    bool is_playing() const override;
    std::optional<video::VideoDebugInfo> debug_info() const override;
    std::optional<video::VideoFrame> latest_frame() override { return std::nullopt; }
    bool live_connection_lost() const override { return s().closed.load(); }
    bool live_waiting_for_sender() const override { return s().waiting_for_sender.load(); }
    std::optional<video::GpuResidentFrame> latest_gpu_frame() override;
    video::VideoDecoderSnapshot poll() override;
    const std::shared_ptr<DmabufReceiverInner>& shared_inner() const { return inner_; }

  private:
    explicit DmabufReceiver(std::shared_ptr<DmabufReceiverInner> inner)
        : inner_(std::move(inner)) {}
    DmabufSharedState& s() const { return *inner_->state; }
    std::optional<video::VideoDebugInfo> debug_from(const std::optional<video::GpuResidentFrame>& f,
                                                    bool playing) const;
    struct Failure {
        std::string message;
        bool pending = true;
    };
    std::optional<Failure> failure_;
    std::shared_ptr<DmabufReceiverInner> inner_;
    uint64_t delivery_key_ = 0;
    uint64_t reported_generation_ = 0;
    bool loop_ = false;
};

// One receive worker per canonical socket path, shared by every layer that plays it.
class DmabufSocketRegistry {
  public:
    base::Result<std::unique_ptr<DmabufReceiver>> connect_socket_receiver(
        const std::filesystem::path& socket_path);
    // Joins start-up workers that missed their limit; the runtime's teardown calls it.
    static void join_orphaned_startup_workers();

    // Start-up limits; tests shorten them.
    base::Duration startup_limit = base::Duration::from_secs(5);
    base::Duration stop_grace = base::Duration::from_millis(250);

  private:
    struct Slot {
        std::mutex mutex;
        std::weak_ptr<DmabufReceiverInner> inner;
    };
    base::Result<std::unique_ptr<DmabufReceiver>> start(const std::filesystem::path& path);
    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<Slot>> slots_;
};

}  // namespace vantrel::media::live::dmabuf
