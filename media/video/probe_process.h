#pragma once
// The `ffprobe` child used when a container walk cannot tell a file's HAP
// variant: run with the host environment, stdin from /dev/null, the media
// named as "file:" plus its absolute path, in its own process group, with its
// output bounded in size and time. A child still running at the limit is
// killed with its whole group and reaped; the caller never hangs.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/host_process.h"
#include "base/time.h"
#include "media/video/media_probe.h"

namespace vantrel::media::video {

struct MediaPrepProbeStream {
    std::optional<std::string> codec_name;
    std::optional<std::string> codec_tag_string;
};

inline constexpr size_t FFPROBE_OUTPUT_LIMIT = 4'194'304;
inline constexpr base::Duration FFPROBE_TIME_LIMIT = base::Duration::from_secs(5);
inline constexpr base::Duration PROBE_POLL_INTERVAL = base::Duration::from_millis(10);

class ProbeProcess {
  public:
    static base::Result<ProbeProcess> spawn(base::Command command);
    std::optional<base::UniqueFd> take_stdout() { return child_.take_stdout(); }
    // The raw wait status once the child exited (its group is killed and it is
    // reaped); none while it runs.
    base::Result<std::optional<int>> try_wait();
    void terminate();
    pid_t pid() const { return child_.pid(); }

  private:
    explicit ProbeProcess(base::Child child) : child_(std::move(child)) {}
    void end_tree();
    base::Child child_;
};

struct CommandOutput {
    int status = 0;  // raw wait status
    std::string output;
};

base::Result<CommandOutput> bounded_command_output(base::Command command, size_t limit,
                                                   base::Duration time_limit);

// The command `run_ffprobe_json` starts for a media path.
base::Result<base::Command> ffprobe_command(std::string_view path);
std::optional<std::vector<MediaPrepProbeStream>> run_ffprobe_json(std::string_view path);
std::optional<std::vector<MediaPrepProbeStream>> parse_probe_output(std::string_view json);
std::optional<HapCodecTag> hap_tag_from_probe_output(
    const std::vector<MediaPrepProbeStream>& streams);

}  // namespace vantrel::media::video
