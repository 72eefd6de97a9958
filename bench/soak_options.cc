/*
 * Works in two stages: a loop walks the arguments from left to right and checks values as it reads
 * them, then the conflicts between options are tested on the finished result, so the order of
 * options does not matter there. The helpers above the parser return nullopt for text they cannot
 * use, and the parser turns that into a message naming the option and its value. The first problem
 * ends the parse. The choice of kept layers is separate and depends on a count alone.
 */
#include "soak_options.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace vantrel::bench {

namespace {

template <class T>
std::optional<T> number(std::string_view text) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Empty text, no leading number or an overflow sets ec; leftover text shows in end, as "10m"
    // stops at the m. from_chars skips no leading space.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    if constexpr (std::is_floating_point_v<T>) {
        // from_chars accepts "inf" and "nan" for floating types, and an infinity would pass a
        // plain "greater than 0" test.
        if (!std::isfinite(value)) return std::nullopt;
    }
    return value;
}

// "WIDTHxHEIGHT"; the program itself caps a side at 8192.
std::optional<CanvasSize> canvas_size(std::string_view text) {
    const auto x = text.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    const auto w = number<uint32_t>(text.substr(0, x));
    // A second x stays in this half, so "320x180x2" fails on "180x2".
    const auto h = number<uint32_t>(text.substr(x + 1));
    if (!w || !h || *w < 16 || *h < 16 || *w > 8192 || *h > 8192) return std::nullopt;
    return CanvasSize{*w, *h};
}

// "MEDIAN,WORST" in milliseconds.
std::optional<PressToAction> press_to_action(std::string_view text) {
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const auto median = number<double>(text.substr(0, comma));
    const auto worst = number<double>(text.substr(comma + 1));
    if (!median || !worst || *median < 0 || *worst < *median) return std::nullopt;
    return PressToAction{*median, *worst};
}

}  // namespace

// error may be null and is written only on failure. A repeated option takes its last value.
std::optional<SoakOptions> parse_soak_options(const std::vector<std::string>& args,
                                              std::string* error) {
    auto fail = [&](std::string why) -> std::optional<SoakOptions> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    SoakOptions o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--midi") {
            o.midi = true;
            continue;
        }
        if (a == "--osc-launch") {
            o.osc_launch = true;
            continue;
        }
        if (a == "--show") {
            o.show = true;
            continue;
        }
        if (a == "--devices") {
            o.devices = true;
            continue;
        }
        // The flags have continued by now, so anything else must have a value after it, even an
        // unknown name: a lone "10" is told it needs a value, while "--frames 3" gets as far as
        // the unknown option message.
        if (i + 1 >= args.size()) return fail(a + " needs a value");
        const std::string& v = args[++i];
        auto bad = [&](const char* what) { return fail(a + " " + v + ": " + what); };
        if (a == "--minutes") {
            const auto m = number<double>(v);
            if (!m || !(*m > 0)) return bad("not a positive number of minutes");
            o.minutes = *m;
        } else if (a == "--sample-seconds") {
            const auto s = number<int>(v);
            if (!s || *s < 1) return bad("not a whole number of seconds, at least 1");
            o.sample_seconds = *s;
        } else if (a == "--warmup-seconds") {
            const auto s = number<int>(v);
            if (!s || *s < 0) return bad("not a whole number of seconds");
            o.warmup_seconds = *s;
        } else if (a == "--keep") {
            if (v.empty()) return bad("no folder");
            o.keep = v;
        } else if (a == "--canvas") {
            o.canvas = canvas_size(v);
            if (!o.canvas) return bad("not WIDTHxHEIGHT, each side 16 to 8192");
        } else if (a == "--layers") {
            const auto n = number<int>(v);
            if (!n || *n < 1 || *n > 4) return bad("not 1 to 4 layers");
            o.layers = *n;
        } else if (a == "--press-to-action") {
            o.press_to_action = press_to_action(v);
            if (!o.press_to_action) return bad("not MEDIAN,WORST milliseconds, worst >= median");
        } else {
            return fail("unknown option " + a);
        }
    }
    if (o.midi && o.osc_launch) return fail("--midi and --osc-launch press the same pads");
    if (o.devices && !o.show) return fail("--devices joins the --show");
    if (o.press_to_action && !o.osc_launch)
        return fail("--press-to-action adds to the --osc-launch figures");
    return o;
}

std::vector<size_t> kept_layers(int count) {
    std::vector<size_t> kept;
    // Adding 1 to i, not subtracting from count, keeps a count of 0 from wrapping. A count of 3
    // pushes 0 and 1, then 3 follows.
    for (size_t i = 0; i + 1 < static_cast<size_t>(count) && i < 3; ++i) kept.push_back(i);
    kept.push_back(3);
    return kept;
}

}  // namespace vantrel::bench
