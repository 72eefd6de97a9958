/*
 * Provides decoders that follow a per-path script and log what is done to them, so runtime tests
 * need no media. An open copies its script, counts itself, waits at the gate if there is one, and
 * then throws, fails or returns a FakeDecoder with a new log. The opener's mutex guards its maps,
 * while each log has a mutex of its own. Scripts must be set before the open they are meant for.
 */
#include "ui/runtime/fake_decoder_opener.h"

#include <chrono>
#include <stdexcept>

#include <fmt/format.h>
#include "base/testing/test_time.h"

namespace vantrel::ui::runtime::testing {

namespace {
// Bounds every timed wait here, so a missing event ends in false and not in a hang. A wait that
// succeeds returns as soon as it is notified.
constexpr auto WAIT = std::chrono::seconds(20);
}

bool FakeDecoderLog::wait_destroyed() const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, vantrel::testing::scaled(WAIT), [&] { return destroyed; });
}

// The log is shared and outlives the decoder, so a test can still ask afterwards which thread
// destroyed it.
FakeDecoder::~FakeDecoder() {
    std::lock_guard lock(log_->mutex);
    log_->destroyed = true;
    log_->destroyed_on = std::this_thread::get_id();
    log_->changed.notify_all();
}

// Takes the log's lock itself, which is why play() locks only after this has returned.
void FakeDecoder::note(std::string call) {
    std::lock_guard lock(log_->mutex);
    log_->calls.push_back(std::move(call));
    log_->changed.notify_all();
}

void FakeDecoder::set_loop_enabled(bool enabled) {
    note(fmt::format("loop {}", enabled ? 1 : 0));
}

base::Result<void> FakeDecoder::play() {
    note("play");
    {
        std::lock_guard lock(log_->mutex);
        log_->played_on = std::this_thread::get_id();
    }
    // A scripted failure comes after the call was logged and leaves `playing_` as it was.
    if (script_.play_error) return base::fail(*script_.play_error);
    playing_ = true;
    return {};
}

base::Result<void> FakeDecoder::pause() {
    note("pause");
    playing_ = false;
    return {};
}

void FakeDecoder::set_publish_pixels(bool publish) {
    std::lock_guard lock(log_->mutex);
    log_->publish_pixels = publish;
}

bool FakeDecoder::attach_frame_sink(std::shared_ptr<video::DecodedFrameSink> s) {
    {
        std::lock_guard lock(log_->mutex);
        // Counts refused offers too; the sink is kept only if the script accepts it.
        ++log_->sinks_offered;
    }
    if (!script_.accepts_sink) return false;
    sink = std::move(s);
    return true;
}

base::Result<void> FakeDecoder::seek(base::Duration position, bool resume) {
    // Seeking to 1.5 s with `resume` set logs "seek 1.5 play".
    note(fmt::format("seek {} {}", position.as_secs_f64(), resume ? "play" : "pause"));
    if (script_.seek_error) return base::fail(*script_.seek_error);
    playing_ = resume;
    return {};
}

base::Result<void> FakeDecoder::seek_async(base::Duration position, bool resume) {
    // Takes effect at once like seek(); only the logged word tells the two apart.
    note(fmt::format("seek_async {} {}", position.as_secs_f64(), resume ? "play" : "pause"));
    if (script_.seek_error) return base::fail(*script_.seek_error);
    playing_ = resume;
    return {};
}

void FakeDecoderOpener::script(const std::filesystem::path& path, FakeDecoderScript s) {
    std::lock_guard lock(mutex_);
    scripts_[path.string()] = std::move(s);
}

void FakeDecoderOpener::release(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    // Never reset here, so a release made before the open counts, and later gated opens of the
    // path pass straight through.
    released_[path.string()] = true;
    changed_.notify_all();
}

bool FakeDecoderOpener::wait_open_started(const std::filesystem::path& path) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, vantrel::testing::scaled(WAIT),
                             [&] { return started_[path.string()] > 0; });
}

base::Result<video::VideoDecoder> FakeDecoderOpener::open(const std::filesystem::path& path) {
    return open_impl(path, false);
}

base::Result<video::VideoDecoder> FakeDecoderOpener::open_cpu_decoded(
    const std::filesystem::path& path) {
    return open_impl(path, true);
}

base::Result<video::VideoDecoder> FakeDecoderOpener::open_impl(const std::filesystem::path& path,
                                                               bool cpu) {
    const std::string key = path.string();
    std::unique_lock lock(mutex_);
    FakeDecoderScript s = scripts_[key];
    ++started_[key];
    if (cpu) cpu_reopens_.push_back(key);
    // Notified before the gate, so wait_open_started() can return while the open is still held.
    changed_.notify_all();
    // Waiting gives up the lock, so release() and opens of other paths can go on. The gate comes
    // before the throw and the error, so a failing open can be held too.
    if (s.gated) changed_.wait(lock, [&] { return released_[key]; });
    if (s.open_throws) throw std::runtime_error("open blew up");
    if (s.open_error) return base::fail(*s.open_error);
    auto log = std::make_shared<FakeDecoderLog>();
    auto backend = std::make_unique<FakeDecoder>(s, log);
    // Not owned: the returned VideoDecoder owns the backend, so this pointer is good only as long
    // as that lives, while the log stays readable. Opening the path again replaces both.
    decoders_[key] = backend.get();
    logs_[key] = log;
    return video::VideoDecoder(std::move(backend));
}

FakeDecoder* FakeDecoderOpener::decoder(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    auto it = decoders_.find(path.string());
    return it == decoders_.end() ? nullptr : it->second;
}

std::shared_ptr<FakeDecoderLog> FakeDecoderOpener::log(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    auto it = logs_.find(path.string());
    return it == logs_.end() ? nullptr : it->second;
}

int FakeDecoderOpener::opens_started(const std::filesystem::path& path) const {
    std::lock_guard lock(mutex_);
    auto it = started_.find(path.string());
    return it == started_.end() ? 0 : it->second;
}

std::vector<std::string> FakeDecoderOpener::cpu_reopens() const {
    std::lock_guard lock(mutex_);
    return cpu_reopens_;
}

}  // namespace vantrel::ui::runtime::testing
