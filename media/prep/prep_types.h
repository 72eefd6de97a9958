#pragma once
// The vocabulary every preparation shares: what to prepare, where the prepared
// file goes by default, the shared cancel flag and a progress report.

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/media_prep_metadata.h"
#include "base/media_prep_preset.h"
#include "base/time.h"

namespace vantrel::media::prep {

using base::Duration;
using base::Error;
using base::MediaPrepKind;
using base::MediaPrepPreset;
using base::Result;

// "hapq.mov", "hap.mov", "hap_alpha.mov", "hapr.mov".
std::string_view output_suffix(MediaPrepPreset preset);
MediaPrepKind prepared_kind(MediaPrepPreset preset);
// The JSON spelling used by receipts ("hapq", "hap", "hap-alpha", "hapr").
std::string_view preset_json_spelling(MediaPrepPreset preset);
std::optional<MediaPrepPreset> preset_from_json_spelling(std::string_view text);
std::string_view kind_label(MediaPrepKind kind);

// The file name of the prepared file for a source (no directory).
std::string output_file_name(MediaPrepPreset preset, const std::filesystem::path& source);
// `prepared/` beside the source.
std::filesystem::path default_output_path(MediaPrepPreset preset,
                                          const std::filesystem::path& source);

struct MediaPrepJob {
    std::filesystem::path source;
    std::filesystem::path output;
    bool overwrite = false;
    MediaPrepPreset preset = MediaPrepPreset::HapR;
    bool operator==(const MediaPrepJob&) const = default;
};

inline constexpr std::string_view CANCELLED_TEXT = "media prep was cancelled";

// The error every cancelled preparation ends with. Callers test for it with
// `is_cancelled`, which looks at the innermost cause, never at the outer text.
Error cancelled();
bool is_cancelled(const Error& e);

// A flag shared by copies; once set it stays set.
class CancelToken {
  public:
    CancelToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    void cancel() const { flag_->store(true, std::memory_order_relaxed); }
    bool is_cancelled() const { return flag_->load(std::memory_order_relaxed); }
    Result<void> check() const {
        if (is_cancelled()) return std::unexpected(cancelled());
        return {};
    }
    // The flag itself, for a signal watcher that must not allocate.
    std::atomic<bool>* raw() const { return flag_.get(); }

  private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

struct MediaPrepProgress {
    std::optional<Duration> duration;
    Duration position;
    // In the header: the control window reads it without linking the encoder.
    std::optional<float> fraction() const {
        if (!duration || *duration == Duration::zero()) return std::nullopt;
        return std::clamp(position.as_secs_f32() / duration->as_secs_f32(), 0.0f, 1.0f);
    }
};

// Called on the job's thread with each progress report.
using ProgressFn = void (*)(const MediaPrepProgress&, void* context);
struct ProgressCallback {
    ProgressFn fn = nullptr;
    void* context = nullptr;
    void operator()(const MediaPrepProgress& p) const {
        if (fn) fn(p, context);
    }
};

}  // namespace vantrel::media::prep
