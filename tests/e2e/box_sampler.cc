/*
 * Reads a box of an X window back to back on a worker thread and reduces each read to a time, a
 * match count, a hash and a mean colour. The constructor starts the thread, which appends samples
 * until it is told to stop or a read fails. Samples and the least-matching picture are shared
 * under one mutex, so callers can copy them out while reading goes on. The two free functions then
 * turn such a copy into time intervals.
 */
#include "box_sampler.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <bit>
#include <limits>

namespace vantrel::e2e {

namespace {

// One channel of a pixel under its mask, as 8 bits.
int channel(unsigned long pixel, unsigned long mask) {
    // A zero mask has no lowest set bit, and the shift below would be as wide as the type.
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    const unsigned long v = (pixel & mask) >> shift;
    // Wider channels lose low bits and narrower ones are shifted up: mask 0xF800 gives shift 11
    // and 5 bits, so a full 31 becomes 248, not 255.
    return bits >= 8 ? int(v >> (bits - 8)) : int(v << (8 - bits));
}

// A read of a box that left the window (it was resized or went away) fails
// the read instead of ending the test program.
int ignore_x_error(Display*, XErrorEvent*) {
    return 0;
}

}  // namespace

BoxSampler::BoxSampler(const std::string& display, const std::string& window, int x0, int y0,
                       int x1, int y1, std::function<bool(const Rgb&)> match)
    : x0_(x0), y0_(y0), x1_(x1), y1_(y1), match_(std::move(match)) {
    // An empty name becomes id 0, which run() reports as a failed read without opening the
    // display.
    const unsigned long id = window.empty() ? 0 : std::stoul(window);
    thread_ = std::thread([this, display, id] { run(display, id); });
}

BoxSampler::~BoxSampler() {
    stop();
}

void BoxSampler::stop() {
    stop_.store(true);
    // The joinable check lets the destructor call this again after an explicit stop().
    if (thread_.joinable()) thread_.join();
}

bool BoxSampler::reading() const {
    // A read that fails later also turns this false, while the samples taken before it remain.
    return !failed_.load();
}

std::vector<BoxSampler::Sample> BoxSampler::samples() const {
    std::lock_guard lock(mutex_);
    return samples_;
}

Image BoxSampler::least() const {
    std::lock_guard lock(mutex_);
    return least_;
}

void BoxSampler::run(std::string display, unsigned long window) {
    Display* x = window ? XOpenDisplay(display.c_str()) : nullptr;
    if (!x) {
        failed_.store(true);
        return;
    }
    // Xlib's default handler would exit the process; with this one a failed XGetImage returns null
    // and the loop ends.
    XSetErrorHandler(ignore_x_error);
    const int w = x1_ - x0_, h = y1_ - y0_;
    long least = std::numeric_limits<long>::max();
    Image shot{w, h, std::vector<uint8_t>(size_t(w) * size_t(h) * 3)};
    while (!stop_.load()) {
        XImage* img = XGetImage(x, window, x0_, y0_, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
        // Taken once the image has arrived, so a sample's time marks the end of its read.
        const auto at = Clock::now();
        if (!img) {
            failed_.store(true);
            break;
        }
        long matched = 0;
        uint64_t picture = 1469598103934665603ull;
        uint64_t sum_r = 0, sum_g = 0, sum_b = 0;
        const bool packed = img->bits_per_pixel == 32 && img->byte_order == LSBFirst;
        for (int j = 0; j < h; ++j) {
            const auto* line =
                reinterpret_cast<const uint8_t*>(img->data) + ptrdiff_t(j) * img->bytes_per_line;
            for (int i = 0; i < w; ++i) {
                unsigned long p;
                if (packed) {
                    const uint8_t* q = line + ptrdiff_t(i) * 4;
                    p = q[0] | unsigned(q[1]) << 8 | unsigned(q[2]) << 16 | unsigned(q[3]) << 24;
                } else {
                    p = XGetPixel(img, i, j);
                }
                const Rgb c{channel(p, img->red_mask), channel(p, img->green_mask),
                            channel(p, img->blue_mask)};
                uint8_t* out = &shot.rgb[(size_t(j) * size_t(w) + size_t(i)) * 3];
                out[0] = uint8_t(c.r), out[1] = uint8_t(c.g), out[2] = uint8_t(c.b);
                matched += match_(c);
                sum_r += unsigned(c.r), sum_g += unsigned(c.g), sum_b += unsigned(c.b);
                // Multiplying after each xor makes the hash depend on pixel order, so a moved
                // shape normally changes it even where the mean stays equal.
                picture = (picture ^ p) * 1099511628211ull;
            }
        }
        XDestroyImage(img);
        // Locked only after the pixel scan, so readers wait just for the append and a possible
        // picture copy.
        std::lock_guard lock(mutex_);
        const uint64_t n = std::max<uint64_t>(uint64_t(w) * uint64_t(h), 1);
        samples_.push_back(
            {at, matched, picture, {int(sum_r / n), int(sum_g / n), int(sum_b / n)}});
        // Strictly less, so a later tie keeps the earlier picture.
        if (matched < least) {
            least = matched;
            least_ = shot;
        }
    }
    XCloseDisplay(x);
}

std::vector<BoxSampler::Clock::duration> sample_gaps(const std::vector<BoxSampler::Sample>& samples,
                                                     BoxSampler::Clock::time_point from,
                                                     BoxSampler::Clock::time_point to) {
    std::vector<BoxSampler::Clock::duration> gaps;
    // Both ends must lie in the range: samples at 0, 10, 20 and 30 ms with the range 5 to 25 give
    // the single gap 10 to 20.
    for (size_t i = 1; i < samples.size(); ++i)
        if (samples[i - 1].at >= from && samples[i].at <= to)
            gaps.push_back(samples[i].at - samples[i - 1].at);
    return gaps;
}

std::vector<BoxSampler::Clock::duration> picture_spans(
    const std::vector<BoxSampler::Sample>& samples, BoxSampler::Clock::time_point from,
    BoxSampler::Clock::time_point to) {
    std::vector<BoxSampler::Clock::duration> spans;
    std::optional<BoxSampler::Clock::time_point> shown;
    for (size_t i = 1; i < samples.size(); ++i) {
        if (samples[i].picture == samples[i - 1].picture) continue;
        // The first picture has no known start and the last no known end, so neither counts: A at
        // 0 and 10 ms, B at 20 and 30, C at 40 give one span of 20 ms, for B.
        if (shown && *shown >= from && samples[i].at <= to) spans.push_back(samples[i].at - *shown);
        shown = samples[i].at;
    }
    return spans;
}

}  // namespace vantrel::e2e
