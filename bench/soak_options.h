#pragma once

// The soak command's options, read strictly: a value that is not a whole
// number (or a number, where fractions make sense) is refused rather than
// read as far as it parses.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::bench {

struct CanvasSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const CanvasSize&) const = default;
};

// The input half of a launch measured elsewhere (MIDI press to launch action),
// added to this run's launch-to-output figures.
struct PressToAction {
    double median_ms = 0;
    double worst_ms = 0;
    bool operator==(const PressToAction&) const = default;
};

struct SoakOptions {
    double minutes = 10;
    int sample_seconds = 10;
    int warmup_seconds = 30;
    std::optional<std::filesystem::path> keep;
    bool midi = false;
    bool osc_launch = false;
    std::optional<CanvasSize> canvas;
    int layers = 4;
    std::optional<PressToAction> press_to_action;
    // The whole show: launches by OSC, keys (and the pad with --midi), scenes,
    // a sequence, Blackout and Freeze, saves, and one kill and restart midway.
    bool show = false;
    // The device VM's part of the whole show: the vivid camera, a DMA-BUF
    // sender on vgem and a tone on the loopback card that layer 2's looks follow.
    bool devices = false;
    bool operator==(const SoakOptions&) const = default;

    // Layer 4's clips are swapped by presses (a pad's or an OSC controller's).
    bool presses() const { return midi || osc_launch || show; }
};

// The options, or nothing with what is wrong in `error`.
std::optional<SoakOptions> parse_soak_options(const std::vector<std::string>& args,
                                              std::string* error = nullptr);

// The 0-based layers that keep their clips when the show plays `count` of its
// four: layer 4 (the pressed one) and the first count - 1 of the others.
std::vector<size_t> kept_layers(int count);

}  // namespace vantrel::bench
