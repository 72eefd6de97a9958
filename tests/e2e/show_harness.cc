/*
 * Drives the real program on a private X display, reads what it shows from screenshots, and finds
 * buttons and cards by their fill colours. A run prepares a home directory, forks the program with
 * its stderr on a pipe, and lets a reader thread gather that into a log shared under a mutex.
 * Input and window control go through shell tools, and screenshots come back as PPM bytes that are
 * parsed into images. The waiting calls poll until a deadline, and several of them also give up
 * once the program has ended. The pixel finders work on one screenshot at a time and return
 * nothing when the expected shape is not there.
 */
#include "show_harness.h"

#include "base/testing/test_time.h"
#include "run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "core/settings/app_settings.h"

namespace vantrel::e2e {

// Whether the running check failed: defined in the test programs
// (check_failed.cc), absent from the benches that share this harness.
[[gnu::weak]] bool e2e_check_failed();

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Strips from the end only: command output ends in a newline, which would otherwise become part of
// a window id or a path.
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// "P6 W H 255\n" then the pixels.
Image parse_ppm(const std::string& bytes) {
    // Each early return below hands back this untouched image, so a failed or cut-off grab reaches
    // callers as an empty one.
    Image img;
    size_t pos = 0;
    auto token = [&]() -> std::string {
        while (pos < bytes.size() &&
               (std::isspace(static_cast<unsigned char>(bytes[pos])) || bytes[pos] == '#')) {
            // A comment runs to the end of its line; the newline itself is then skipped as
            // ordinary space on the next turn.
            if (bytes[pos] == '#') {
                while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
            } else {
                ++pos;
            }
        }
        size_t start = pos;
        while (pos < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
        return bytes.substr(start, pos - start);
    };
    if (token() != "P6") return img;
    // Each call to token() moves pos on, so width must be read before height and the maximum after
    // both.
    const int w = std::atoi(token().c_str()), h = std::atoi(token().c_str());
    if (std::atoi(token().c_str()) != 255 || w <= 0 || h <= 0) return img;
    ++pos;  // the one whitespace byte after the maximum
    // Three bytes a pixel, widened before multiplying: 1260 by 1000 needs 3,780,000 bytes. Bytes
    // beyond that are ignored, fewer reject the image.
    const size_t need = size_t(w) * size_t(h) * 3;
    if (bytes.size() < pos + need) return img;
    img.width = w;
    img.height = h;
    img.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                   bytes.begin() + static_cast<std::ptrdiff_t>(pos + need));
    return img;
}

}  // namespace

// Collects stdout by byte count, so binary pixel data with zero bytes survives. The exit status is
// dropped: a command that fails or cannot be started is noticed only by its empty or useless
// output.
std::string command_bytes(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// The largest difference in a single channel, not a sum: (46,43,49) against (50,41,49) gives 4.
// The fill tests compare this number with their tolerance.
int Rgb::max_channel_distance(const Rgb& o) const {
    return std::max({std::abs(r - o.r), std::abs(g - o.g), std::abs(b - o.b)});
}

std::string to_string(const Rgb& c) {
    // Not `"(" + std::to_string(...)`: GCC 12 at -O3 takes that for an
    // overlapping copy (-Wrestrict, a false alarm) and stops a Release build.
    return fmt::format("({},{},{})", c.r, c.g, c.b);
}

Rgb Image::at(int x, int y) const {
    // Outside the image a default colour comes back instead of a read past rgb, so scans may step
    // over an edge.
    if (x < 0 || y < 0 || x >= width || y >= height) return {};
    // Rows are stored without padding: in an image 10 wide, pixel (2,1) starts at (1 * 10 + 2) * 3
    // = 36.
    const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

Rgb Image::mean(double x0, double y0, double x1, double y1) const {
    const int ax = std::clamp(int(x0 * width), 0, width - 1),
              bx = std::clamp(int(x1 * width), ax + 1, width);
    const int ay = std::clamp(int(y0 * height), 0, height - 1),
              by = std::clamp(int(y1 * height), ay + 1, height);
    long long sr = 0, sg = 0, sb = 0, n = 0;
    for (int y = ay; y < by; ++y) {
        for (int x = ax; x < bx; ++x) {
            const Rgb c = at(x, y);
            sr += c.r;
            sg += c.g;
            sb += c.b;
            ++n;
        }
    }
    if (n == 0) return {};
    // Whole-number division drops the fraction, so a mean can lie just under the true value;
    // comparisons need some tolerance.
    return {int(sr / n), int(sg / n), int(sb / n)};
}

double Image::changed_share(const Image& other, double x0, double y0, double x1, double y1,
                            int tolerance) const {
    // Images of different sizes cannot be compared pixel by pixel and count as wholly changed, as
    // does an empty one.
    if (other.width != width || other.height != height || empty()) return 1.0;
    const int ax = std::clamp(int(x0 * width), 0, width - 1),
              bx = std::clamp(int(x1 * width), ax + 1, width);
    const int ay = std::clamp(int(y0 * height), 0, height - 1),
              by = std::clamp(int(y1 * height), ay + 1, height);
    long long changed = 0, n = 0;
    for (int y = ay; y < by; ++y) {
        for (int x = ax; x < bx; ++x) {
            // The comparison adds 0 or 1. A difference equal to the tolerance still counts as
            // unchanged.
            changed += at(x, y).max_channel_distance(other.at(x, y)) > tolerance;
            ++n;
        }
    }
    return n ? double(changed) / double(n) : 0.0;
}

long Image::count(const std::function<bool(const Rgb&)>& match) const {
    long n = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) n += match(at(x, y));
    return n;
}

// The box is half-open, {left, top, right, bottom}: one match at (5,7) gives {5,7,6,8}. It spans
// every match in the image, so a single stray pixel far off stretches it. Without a match it stays
// inside out, and it takes a min_pixels of 1 or more to turn that into nullopt.
std::optional<std::array<int, 4>> Image::bounds_of(const std::function<bool(const Rgb&)>& match,
                                                   int min_pixels) const {
    std::array<int, 4> box{width, height, -1, -1};
    int n = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (!match(at(x, y))) continue;
            ++n;
            box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x + 1),
                   std::max(box[3], y + 1)};
        }
    }
    if (n < min_pixels) return std::nullopt;
    return box;
}

bool Image::save_png(const fs::path& path) const {
    if (empty()) return false;
    const fs::path ppm = path.string() + ".ppm";
    {
        // The inner scope closes the stream, which flushes it, before convert opens the file.
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n" << width << " " << height << "\n255\n";
        out.write(reinterpret_cast<const char*>(rgb.data()),
                  static_cast<std::streamsize>(rgb.size()));
    }
    // The PPM is only a stepping stone beside the target and is removed whether or not the
    // conversion worked; the result tells which it was.
    const int rc = std::system(("convert '" + ppm.string() + "' '" + path.string() + "'").c_str());
    fs::remove(ppm);
    return rc == 0;
}

// A gate is a dialog 520 pixels wide in the dialog fill; its buttons are the
// runs of other pixels, wider than a glyph and narrower than the body's
// sections, on the lowest band of rows that has them.
std::vector<std::pair<int, int>> gate_buttons(const Image& control) {
    const Rgb fill{46, 43, 49};
    auto is_fill = [&](const Rgb& c) { return c.max_channel_distance(fill) <= 4; };
    auto box = control.bounds_of(is_fill, 20000);
    // Demands a box 508 to 532 pixels wide. Other areas in nearly the same fill would widen the
    // box and be turned away here.
    if (!box || std::abs((*box)[2] - (*box)[0] - 520) > 12) return {};
    const auto [x0, y0, x1, y1] = *box;
    auto buttons_on = [&](int y) {
        std::vector<std::pair<int, int>> runs;  // [start, end)
        int start = -1;
        // Goes one column past the box so that a run touching its right edge is still closed and
        // recorded.
        for (int x = x0; x <= x1; ++x) {
            const bool inside = x < x1 && !is_fill(control.at(x, y));
            if (inside && start < 0) start = x;
            if (!inside && start >= 0) {
                if (x - start >= 40 && x - start <= 300) runs.emplace_back(start, x);
                start = -1;
            }
        }
        return runs;
    };
    int band_end = -1, band_start = -1;
    // Climbs from the bottom: the first row with a button is the band's last, and the first row
    // without one above it ends the search. A band that reaches the top of the box leaves
    // band_start unset and yields nothing.
    for (int y = y1 - 1; y >= y0; --y) {
        const bool has = !buttons_on(y).empty();
        if (has && band_end < 0) band_end = y;
        if (!has && band_end >= 0) {
            band_start = y + 1;
            break;
        }
    }
    if (band_end < 0 || band_start < 0) return {};
    // Read just inside the top edge, above the labels (a glyph's edge can match the fill).
    const int cy = (band_start + band_end) / 2;
    // Each button is given as its centre, ready for click(): a run from 700 to 790 becomes x =
    // 745. The row read for the runs is near the top of the band, but the y returned is its
    // middle.
    std::vector<std::pair<int, int>> out;
    for (const auto& [a, b] : buttons_on(std::min(band_start + 3, band_end)))
        out.emplace_back((a + b) / 2, cy);
    return out;
}

// The demo clips' backgrounds: blue 0x2040d0, yellow 0xe0c020, red 0xd02020,
// orange 0xe07020, green 0x20b040, magenta 0xc020c0 (sRGB), after H.264/HAP and the compositor.

bool looks_blue(const Rgb& c) {
    // Wide limits around the pure colour absorb the shifts of coding: 0x2040d0 is (32,64,208),
    // well inside all three.
    return c.b > 150 && c.r < 90 && c.g < 110;
}
bool looks_yellow(const Rgb& c) {
    // Yellow, orange and red all have strong red and little blue, so green tells them apart: over
    // 150 is yellow, 71 to 149 orange, under 70 red. The ranges must not overlap, or one clip
    // could pass for another.
    return c.r > 170 && c.g > 150 && c.b < 90;
}
bool looks_red(const Rgb& c) {
    return c.r > 160 && c.g < 70 && c.b < 70;
}
bool looks_orange(const Rgb& c) {
    return c.r > 170 && c.g > 70 && c.g < 150 && c.b < 80;
}
bool looks_green(const Rgb& c) {
    // The cap on blue keeps this apart from looks_blue, which needs more than 150.
    return c.g > 130 && c.r < 90 && c.b < 110;
}
bool looks_magenta(const Rgb& c) {
    // Strong red is what separates this from blue, where red stays under 90.
    return c.r > 150 && c.b > 150 && c.g < 80;
}
bool looks_black(const Rgb& c) {
    return c.r < 20 && c.g < 20 && c.b < 20;
}

// Runs the media tool on each call and takes its whole output as the path of the show, so the tool
// must print nothing else to stdout. Throwing here stops a test before it starts the program on a
// missing file.
fs::path demo_template() {
    const std::string out =
        command_bytes(std::string("'") + VANTREL_SOURCE_DIR + "/tools/demo-media' '" +
                      VANTREL_BINARY_DIR + "/demo-show' '" + VANTREL_BINARY_DIR + "/bin'");
    const fs::path path = trimmed(out);
    if (path.empty() || !fs::exists(path))
        throw std::runtime_error("tools/demo-media made no demo show");
    return path;
}

fs::path write_test_settings(const fs::path& data_home, bool accept_legal,
                             std::string_view update_url) {
    core::settings::AppSettings settings;
    if (accept_legal) settings.accept_current_legal_terms();
    settings.update_check_url = std::string(update_url);
    // The same place the program gets through XDG_DATA_HOME, since start() sets that to the home's
    // data directory.
    const fs::path dir = data_home / "vantrel";
    fs::create_directories(dir);
    const fs::path path = core::settings::AppSettings::path_in(dir);
    if (!settings.save_to(path)) throw std::runtime_error("cannot write the test's settings");
    return path;
}

// Makes a throwaway home and starts the program in it. The settings are written first, so that
// before_start can change them, and both happen before the fork, so the program sees them from its
// first read. Without a display or a temporary directory nothing is started.
ShowRun::ShowRun(const std::vector<std::string>& args, bool accept_legal,
                 const std::function<void(const fs::path&)>& before_start) {
    if (x_.display().empty()) return;
    char home_template[] = "/tmp/vantrel-e2e-show-XXXXXX";
    if (!mkdtemp(home_template)) return;
    home_ = home_template;
    owns_home_ = true;
    write_test_settings(home_ / "data", accept_legal);
    if (before_start) before_start(home_ / "data" / "vantrel");
    start(args, {});
}

// Runs in a home the caller keeps, for instance to start again on what an earlier run left. No
// settings are written, and owns_home_ is not set here, which is what the destructor goes by when
// it deletes a home.
ShowRun::ShowRun(const std::vector<std::string>& args, const fs::path& home,
                 std::vector<std::string> env) {
    if (x_.display().empty()) return;
    home_ = home;
    start(args, std::move(env));
}

void ShowRun::start(const std::vector<std::string>& args, std::vector<std::string> env) {
    int err_pipe[2];
    // Close-on-exec keeps the pipe's own descriptors out of the program and of other children. The
    // copy that dup2 puts on descriptor 2 does not carry the flag, so stderr stays open.
    if (pipe2(err_pipe, O_CLOEXEC) != 0) return;
    // First, so that a caller's own registry wins.
    env.insert(env.begin(), shared_gstreamer_registry_env());
    // These come last, and later entries replace earlier ones in the putenv loop, so a caller
    // cannot send the program to another home or display by way of env.
    env.push_back("XDG_DATA_HOME=" + (home_ / "data").string());
    env.push_back("XDG_CONFIG_HOME=" + (home_ / "config").string());
    env.push_back("XDG_CACHE_HOME=" + (home_ / "cache").string());
    env.push_back("DISPLAY=" + x_.display());
    pid_ = fork();
    if (pid_ == 0) {
        dup2(err_pipe[1], 2);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        // putenv keeps the pointer instead of copying; the strings live in the child's copy of env
        // until execv replaces the process.
        for (auto& e : env) putenv(e.data());
        // With this set, a toolkit could open its windows on a Wayland session, where the X tools
        // would not find them.
        unsetenv("WAYLAND_DISPLAY");
        // A bench may run another build of the program beside this one.
        const char* exe = std::getenv("VANTREL_E2E_EXE");
        if (!exe || !*exe) exe = VANTREL_EXE;
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(exe));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe, argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and buffered output copied
        // from the test program, and 127 is the shell's code for a command not found.
        _exit(127);
    }
    // While the parent held a write end too, read() would never see the end of the stream and the
    // reader thread could not be joined.
    close(err_pipe[1]);
    err_fd_ = err_pipe[0];
    reader_ = std::thread([this] {
        char buf[4096];
        for (;;) {
            ssize_t n = read(err_fd_, buf, sizeof buf);
            // Locked only after read() returns, so a quiet program does not block callers of
            // log().
            std::lock_guard lock(mutex_);
            if (n <= 0) {
                log_ended_ = true;
                // Wakes wait_exit(), which holds back the exit status until the last output is in
                // the log.
                log_end_.notify_all();
                break;
            }
            log_.append(buf, static_cast<size_t>(n));
        }
    });
}

ShowRun::~ShowRun() {
    // Companions are stopped and reaped first; one that ignored SIGTERM would hold the destructor
    // here.
    for (pid_t p : beside_) {
        if (p <= 0) continue;
        kill(p, SIGTERM);
        waitpid(p, nullptr, 0);
    }
    // wait_exit(0s) reaps a program that has already ended, so only a live one is killed. The
    // stacks have to be printed before SIGKILL, while there is still a process to attach to.
    if (pid_ > 0 && !status_ && !wait_exit(0s)) {
        // A program still running when its test failed is often the fault
        // itself (a hang, a wait that never ends): its threads' stacks say where.
        if (e2e_check_failed && e2e_check_failed()) print_stacks();
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    // The thread ends at the end of the pipe, hence after the kill. It must be joined before
    // err_fd_ is closed under it, and before log_ is read below without the lock.
    if (reader_.joinable()) reader_.join();
    if (err_fd_ >= 0) close(err_fd_);
    if (e2e_check_failed && e2e_check_failed()) {
        // What the program said last is often why the check failed (a hold,
        // a refused file): a loaded CI machine leaves nothing else to go by.
        size_t from = log_.size();
        // Walks back from the end until 60 newlines are passed or the log's start is reached.
        for (int lines = 0; from > 0 && lines < 60; --from)
            if (log_[from - 1] == '\n') ++lines;
        std::fprintf(stderr, "-- the program's log, last lines --\n%s\n", log_.c_str() + from);
    }
    if (owns_home_) {
        // The error code form does not throw on a file system error, which must not leave a
        // destructor.
        std::error_code ec;
        fs::remove_all(home_, ec);
    }
}

void ShowRun::print_stacks() const {
    // The time limit keeps a debugger that hangs on a stuck program from hanging the test as well,
    // with a hard kill five seconds after the first signal.
    const std::string cmd = "command -v gdb >/dev/null && timeout -k 5 90 gdb -p " +
                            std::to_string(pid_) +
                            " -batch -nx -ex 'set pagination off' -ex 'thread apply all bt' "
                            "2>/dev/null | grep -v '^\\[New LWP'";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    std::fprintf(stderr, "--- the program (pid %d) was still running; its threads:\n%s---\n",
                 static_cast<int>(pid_),
                 out.empty() ? "(no gdb, or it could not attach)\n" : out.c_str());
}

// Looks at least once, even with a wait of 0s, which answer_picker() uses to ask whether a dialog
// is still there. An empty id means the time ran out or the program ended.
std::string ShowRun::find_window(const std::string& title_regex, std::chrono::seconds wait) {
    const auto deadline = vantrel::testing::deadline(wait);
    do {
        std::string id = trimmed(
            on_display("xdotool search --onlyvisible --name '" + title_regex + "' 2>/dev/null"));
        // One id is printed per line and several windows may match; the first is taken.
        if (auto nl = id.find('\n'); nl != std::string::npos) id.resize(nl);
        if (!id.empty()) return id;
        if (wait_exit(0s)) return {};
        std::this_thread::sleep_for(200ms);
    } while (Clock::now() < deadline);
    return {};
}

namespace {

// The window's size as the X server reports it.
std::string geometry_of(const ShowRun& run, const std::string& window) {
    const std::string g = run.on_display("xdotool getwindowgeometry " + window + " 2>/dev/null");
    const auto at = g.find("Geometry: ");
    // The 10 is the length of "Geometry: ", which leaves text such as "1260x1000". A window that
    // is gone gives an empty string, which never equals a wanted size.
    return at == std::string::npos ? "" : trimmed(g.substr(at + 10, g.find('\n', at) - at - 10));
}

// Asks until the window has the size (the window manager may take a moment
// to let go of a full-screen or maximized state).
void place(const ShowRun& run, const std::string& window, int x, int y, int width, int height) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const auto deadline = vantrel::testing::deadline(5s);
    while (geometry_of(run, window) != size && std::chrono::steady_clock::now() < deadline) {
        run.on_display("xdotool windowsize " + window + " " + std::to_string(width) + " " +
                       std::to_string(height) + " windowmove " + window + " " + std::to_string(x) +
                       " " + std::to_string(y) + " 2>/dev/null");
        std::this_thread::sleep_for(250ms);
    }
    // The loop is skipped when the size is already right, so this last move is what guarantees the
    // position was asked for.
    run.on_display("xdotool windowmove --sync " + window + " " + std::to_string(x) + " " +
                   std::to_string(y) + " 2>/dev/null");
}

}  // namespace

void ShowRun::side_by_side(const std::string& control, const std::string& output) {
    // Full screen and maximized states go first, since a window manager may refuse a new size
    // while they hold.
    on_display("wmctrl -i -r " + output + " -b remove,fullscreen 2>/dev/null");
    on_display("wmctrl -i -r " + control + " -b remove,maximized_vert,maximized_horz 2>/dev/null");
    // The control window covers x 0 to 1260 and the output 1280 to 1920, so neither hides the
    // other in a grab.
    place(*this, control, 0, 0, 1260, 1000);
    place(*this, output, 1280, 0, 640, 360);
    std::this_thread::sleep_for(vantrel::testing::scaled(500ms));  // the new sizes' first frames
}

void ShowRun::output_full_screen(const std::string& control, const std::string& output) {
    on_display("wmctrl -i -r " + control + " -b add,maximized_vert,maximized_horz 2>/dev/null");
    on_display("wmctrl -i -r " + output + " -b add,fullscreen 2>/dev/null");
    std::this_thread::sleep_for(vantrel::testing::scaled(500ms));
}

Image ShowRun::grab(const std::string& window) {
    on_display("xdotool windowactivate --sync " + window + " 2>/dev/null");
    std::this_thread::sleep_for(100ms);
    // import waits for a click to pick a window when the id names none, so a
    // window that went away with its program would hold the grab forever.
    // One shell for both, so that the display reaches each.
    return parse_ppm(on_display("sh -c 'xwininfo -id " + window +
                                " >/dev/null 2>&1 && timeout -k 5 120 import -window " + window +
                                " -depth 8 ppm:-' 2>/dev/null"));
}

// Takes the screen as it stands, without raising a window, so it shows which window lies on top.
Image ShowRun::grab_screen() {
    return parse_ppm(on_display("import -window root -depth 8 ppm:- 2>/dev/null"));
}

// Returns the last screenshot whether or not it matched, so the caller must test it again; that
// also leaves a picture to keep when the check fails.
Image ShowRun::wait_for(const std::string& window, const std::function<bool(const Image&)>& shows,
                        std::chrono::seconds wait) {
    const auto deadline = vantrel::testing::deadline(wait);
    Image shot;
    do {
        shot = grab(window);
        if (!shot.empty() && shows(shot)) break;
        // A program that ended shows nothing more; the caller's check reports it.
        if (wait_exit(0s)) break;
        std::this_thread::sleep_for(250ms);
    } while (Clock::now() < deadline);
    return shot;
}

// Coordinates count from the window's corner, as in the image from grab(), so positions found
// there can be passed straight in. Activation and click share one command, which keeps them in
// order.
void ShowRun::click(const std::string& window, int x, int y) {
    on_display("xdotool windowactivate --sync " + window + " mousemove --window " + window + " " +
               std::to_string(x) + " " + std::to_string(y) + " click 1 2>/dev/null");
}

void ShowRun::key(const std::string& window, const std::string& keys) {
    on_display("xdotool windowactivate --sync " + window + " key --clearmodifiers " + keys +
               " 2>/dev/null");
}

void ShowRun::close_control(const std::string& control) {
    // Taken before the key goes out, so that a close logged earlier is not mistaken for this one.
    const size_t from = log().size();
    key(control, "alt+F4");
    // Alt+F4 is the window manager's key, and on a loaded desktop it can be
    // let go (seen with the program idle in its event loop and no close
    // arriving). The control window's close is logged, so one it never saw
    // is asked for again; a closed or ended program needs nothing more.
    for (int again = 0; again < 3; ++again) {
        if (wait_for_log_line("Exit requested", from, 5s) || wait_exit(0s)) return;
        key(control, "alt+F4");
    }
}

// Buttons 5 and 4 are the wheel's down and up: steps of 3 turns it three notches down, -3 three
// notches up.
void ShowRun::scroll(const std::string& window, int x, int y, int steps) {
    on_display("xdotool windowactivate --sync " + window + " mousemove --window " + window + " " +
               std::to_string(x) + " " + std::to_string(y) + " click --repeat " +
               std::to_string(std::abs(steps)) + " --delay 30 " + (steps > 0 ? "5" : "4") +
               " 2>/dev/null");
}

// Names no window, so the text goes to whichever has the focus; activate the right one first.
void ShowRun::type(const std::string& text) {
    on_display("xdotool type --delay 20 '" + text + "' 2>/dev/null");
}

// Fills in a file dialog and checks that it closed, with up to three tries. Only the first waits
// for the dialog to appear, and finding none then is a failure. On a later try a missing dialog
// means the earlier answer was taken after all, hence true.
bool ShowRun::answer_picker(const std::string& title_regex, const fs::path& path) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::string dialog = find_window(title_regex, attempt ? 0s : 30s);
        if (dialog.empty()) return attempt > 0;
        std::this_thread::sleep_for(attempt ? 1s : 300ms);
        on_display("xdotool windowactivate --sync " + dialog + " 2>/dev/null");
        // Selects what is already in the field, so a second try replaces the path instead of
        // adding to it.
        key(dialog, "ctrl+a");
        type(path.string());
        key(dialog, "Return");
        if (eventually([&] { return find_window(title_regex, 0s).empty(); }, 10s)) return true;
        keep(grab(dialog), "picker-still-open.png");
    }
    return false;
}

void ShowRun::drag(const std::string& from, int fx, int fy, const std::string& to, int tx, int ty) {
    auto at = [](const std::string& w, int x, int y) {
        return "mousemove --sync --window " + w + " " + std::to_string(x) + " " + std::to_string(y);
    };
    on_display("xdotool " + at(from, fx, fy) + " mousedown 1 2>/dev/null");
    // Small steps first so the drag starts, then on to the target.
    for (int i = 1; i <= 4; ++i)
        on_display("xdotool " + at(from, fx + 4 * i, fy + 4 * i) + " 2>/dev/null");
    std::this_thread::sleep_for(200ms);
    for (int i = 0; i < 5; ++i) {
        // Passes over the target in steps of 2, from tx - 4 to tx + 4, so it receives several
        // motion events before the button is released.
        on_display("xdotool " + at(to, tx - 4 + 2 * i, ty) + " 2>/dev/null");
        std::this_thread::sleep_for(100ms);
    }
    on_display("xdotool mouseup 1 2>/dev/null");
}

void ShowRun::spawn_beside(const std::vector<std::string>& argv) {
    beside_.push_back(spawn(argv, x_.display()));
}

std::optional<int> ShowRun::wait_exit(std::chrono::seconds wait) {
    // A process can be reaped only once, so the status is kept and every later call answers from
    // it.
    if (status_) return status_;
    if (pid_ <= 0) return std::nullopt;
    const auto deadline = vantrel::testing::deadline(wait);
    do {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // A signal is reported the way a shell does: death by SIGKILL, number 9, becomes 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            // The last of the log is still in the pipe; a child the program left
            // running may hold it open, so the wait is bounded.
            std::unique_lock lock(mutex_);
            log_end_.wait_for(lock, 2s, [this] { return log_ended_; });
            return status_;
        }
        // A wait of 0s is a single poll, which the other waiting loops use to notice that the
        // program ended.
        if (wait == 0s) break;
        std::this_thread::sleep_for(100ms);
    } while (Clock::now() < deadline);
    return std::nullopt;
}

// Hands out a copy, because the reader thread may append to log_ as soon as the lock is released.
std::string ShowRun::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

// Searches the log from its beginning, so text from before the call counts too;
// wait_for_log_line() can start further on.
bool ShowRun::wait_for_log(const std::string& text, std::chrono::seconds wait) const {
    const auto deadline = vantrel::testing::deadline(wait);
    do {
        if (log().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(100ms);
    } while (Clock::now() < deadline);
    return false;
}

std::optional<std::string> ShowRun::wait_for_log_line(const std::string& text, size_t from,
                                                      std::chrono::seconds wait,
                                                      size_t* next) const {
    const auto deadline = vantrel::testing::deadline(wait);
    do {
        const std::string all = log();
        for (size_t start = from; start < all.size();) {
            const size_t end = all.find('\n', start);
            if (end == std::string::npos) break;  // a line still being written
            if (std::string_view(all).substr(start, end - start).find(text) !=
                std::string_view::npos) {
                // Points past the newline, so passing it as the next from finds the following
                // match. In "a\nhit\n", a search for "hit" from 0 sets it to 6. It is left alone
                // when nothing is found.
                if (next) *next = end + 1;
                return all.substr(start, end - start);
            }
            start = end + 1;
        }
        std::this_thread::sleep_for(50ms);
    } while (Clock::now() < deadline);
    return std::nullopt;
}

// Finds a card in the top row by arithmetic instead of by looking at it, because a card in another
// colour gives no run of the plain fill. Slots count from 1, and the rightmost run is taken for
// slot 8.
std::optional<std::array<int, 4>> top_row_card(const Image& control, size_t slot) {
    const Rgb fill{29, 26, 32};
    auto runs_at = [&](int y) {
        std::vector<std::pair<int, int>> runs;
        int start = -1;
        for (int x = 0; x <= control.width; ++x) {
            const bool in = x < control.width && control.at(x, y).max_channel_distance(fill) <= 3;
            if (in && start < 0) start = x;
            if (!in && start >= 0) {
                if (x - start >= 100) runs.emplace_back(start, x);
                start = -1;
            }
        }
        return runs;
    };
    int band_top = -1, band_bottom = -1;
    for (int y = 0; y < control.height; ++y) {
        // Four wide runs on one line mark the row of cards; fewer could be some other panel in the
        // same fill.
        const bool crossing = runs_at(y).size() >= 4;
        if (crossing && band_top < 0) band_top = y;
        if (!crossing && band_top >= 0) {
            band_bottom = y;
            break;
        }
    }
    if (band_top < 0 || band_bottom - band_top < 40) return std::nullopt;
    // A line a quarter into the row misses the cell number and its arrows.
    const auto runs = runs_at(band_top + (band_bottom - band_top) / 4);
    if (runs.size() < 2) return std::nullopt;
    // A card missing from the runs doubles a gap, so the smallest one is the true pitch: starts at
    // 100, 240 and 520 give gaps of 140 and 280, hence 140. Slot 6 then lies 280 left of the last
    // run.
    int pitch = control.width;
    for (size_t i = 1; i < runs.size(); ++i)
        pitch = std::min(pitch, runs[i].first - runs[i - 1].first);
    const int shift = int(8 - slot) * pitch;
    return std::array{runs.back().first - shift, band_top, runs.back().second - shift, band_bottom};
}

std::optional<std::pair<int, int>> top_row_cell(const Image& control, size_t slot) {
    const auto card = top_row_card(control, slot);
    if (!card) return std::nullopt;
    return std::pair{((*card)[0] + (*card)[2]) / 2, ((*card)[1] + (*card)[3]) / 2};
}

// Searches the left three tenths of the card between y_from and y_to; a card from 100 to 240 is
// read up to 142. Rows with fewer than 10 button pixels are passed over. With first_band the
// search stops at the end of the first group of rows, otherwise all groups merge into one box.
std::optional<std::pair<int, int>> card_play_button(const Image& control,
                                                    const std::array<int, 4>& card, int y_from,
                                                    int y_to, bool first_band) {
    const auto [x0, y0, x1, y1] = card;
    const Rgb button{38, 38, 38};
    const int right = x0 + (x1 - x0) * 3 / 10;
    int top = -1, bottom = -1, left = right, far = x0;
    for (int y = y_from; y < y_to; ++y) {
        int n = 0, first = -1, last = -1;
        for (int x = x0; x < right; ++x) {
            if (control.at(x, y).max_channel_distance(button) > 1) continue;
            ++n;
            if (first < 0) first = x;
            last = x;
        }
        if (n < 10) {
            if (first_band && top >= 0) break;
            continue;
        }
        if (top < 0) top = y;
        bottom = y;
        left = std::min(left, first);
        far = std::max(far, last);
    }
    // Asks for a span of at least nine rows, so a thin line in the button's colour does not pass
    // for a button.
    if (top < 0 || bottom - top < 8) return std::nullopt;
    return std::pair{(left + far) / 2, (top + bottom) / 2};
}

// The centre of a top-row cell's "Play" button: the first of the card's
// actions, in its lower left, drawn in the plain action fill while the cell is
// not the layer's active one.
std::optional<std::pair<int, int>> top_row_play_button(const Image& control, size_t slot) {
    const auto card = top_row_card(control, slot);
    if (!card) return std::nullopt;
    // Starts halfway down the card, since the actions are in its lower part.
    return card_play_button(control, *card, ((*card)[1] + (*card)[3]) / 2, (*card)[3], false);
}

// Compares a strip 14 to 6 pixels above the card's bottom edge with the playing fill. Its green of
// 52 is 26 away from the plain fill's 26, far beyond the tolerance of 6, so the two cannot be
// confused.
bool top_row_cell_plays(const Image& control, size_t slot) {
    const auto card = top_row_card(control, slot);
    if (!card) return false;
    const auto [x0, y0, x1, y1] = *card;
    // Below the card's buttons: nothing but its fill.
    return control
               .mean(double(x0 + 8) / control.width, double(y1 - 14) / control.height,
                     double(x1 - 8) / control.width, double(y1 - 6) / control.height)
               .max_channel_distance({37, 52, 47}) <= 6;
}

std::optional<std::chrono::system_clock::time_point> log_line_time(const std::string& line) {
    std::tm tm{};
    int millis = 0;
    // All seven fields must be read, so a line without a full time stamp gives nullopt. The
    // fraction is taken as whole milliseconds: .045 is 45.
    if (std::sscanf(line.c_str(), "[%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &millis) != 7)
        return std::nullopt;
    // tm counts years from 1900 and months from 0, so March, read as 3, becomes 2. timegm then
    // takes the fields as UTC, whatever the machine's time zone.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return std::chrono::system_clock::from_time_t(timegm(&tm)) + std::chrono::milliseconds(millis);
}

void ShowRun::keep(const Image& image, const std::string& name) {
    // Does nothing unless the variable names a directory, so ordinary runs leave no pictures
    // behind.
    if (const char* dir = std::getenv("VANTREL_KEEP_SCREENSHOTS"))
        image.save_png(fs::path(dir) / name);
}

// Gives a test its own copy of the demo show, so that saving it does not alter the template. The
// process id in the name keeps programs running at the same time apart; two copies with one name
// in the same process would share a file.
DemoShowCopy::DemoShowCopy(const std::string& name)
    : path(std::filesystem::temp_directory_path() /
           ("vantrel-e2e-" + name + "-" + std::to_string(::getpid()) + ".json")) {
    std::filesystem::copy_file(demo_template(), path,
                               std::filesystem::copy_options::overwrite_existing);
}

DemoShowCopy::~DemoShowCopy() {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

// Fits before_start, which passes the directory holding the settings. Loading before saving keeps
// what write_test_settings() put there, such as the accepted terms; the change has to be made
// before the program starts.
void tall_dock(const std::filesystem::path& data) {
    const std::filesystem::path path = core::settings::AppSettings::path_in(data);
    auto settings = core::settings::AppSettings::load_from(path);
    settings.dock_height = 560;
    if (!settings.save_to(path)) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace vantrel::e2e
