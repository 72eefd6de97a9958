#pragma once
// One box of a window read over and over from a thread of its own, straight
// from the X server, so that a picture the program shows for a single frame
// is read at least once. A grab through ImageMagick takes a tenth of a second
// or more and can step over such a frame.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "show_harness.h"

namespace vantrel::e2e {

class BoxSampler {
  public:
    using Clock = std::chrono::steady_clock;
    struct Sample {
        Clock::time_point at;
        long matched = 0;      // pixels of the box that `match` accepts
        uint64_t picture = 0;  // a hash of the box's pixels
        Rgb mean;              // the box's mean colour
    };

    // `window` as xdotool names it; the box in the window's pixels. Starts
    // reading at once.
    BoxSampler(const std::string& display, const std::string& window, int x0, int y0, int x1,
               int y1, std::function<bool(const Rgb&)> match);
    ~BoxSampler();
    BoxSampler(const BoxSampler&) = delete;
    BoxSampler& operator=(const BoxSampler&) = delete;

    // Stops reading; what was read stays.
    void stop();
    // False when the display or the window could not be read at all.
    bool reading() const;
    std::vector<Sample> samples() const;
    // The box when it matched least (the first such read).
    Image least() const;

  private:
    void run(std::string display, unsigned long window);

    int x0_, y0_, x1_, y1_;
    std::function<bool(const Rgb&)> match_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> failed_{false};
    mutable std::mutex mutex_;
    std::vector<Sample> samples_;
    Image least_;
    std::thread thread_;
};

// The gaps between consecutive samples taken in [from, to].
std::vector<BoxSampler::Clock::duration> sample_gaps(const std::vector<BoxSampler::Sample>& samples,
                                                     BoxSampler::Clock::time_point from,
                                                     BoxSampler::Clock::time_point to);

// How long each picture that both appeared and went in [from, to] stayed, from
// the first read that saw it to the first read that saw the next one.
std::vector<BoxSampler::Clock::duration> picture_spans(
    const std::vector<BoxSampler::Sample>& samples, BoxSampler::Clock::time_point from,
    BoxSampler::Clock::time_point to);

}  // namespace vantrel::e2e
