#pragma once
// The real program on a desktop of its own, driven as a person would: a private
// Xvfb with openbox, the control and output windows found by title, clicks and
// keys sent with xdotool, and what each window shows read back with ImageMagick.

#include <sys/types.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/testing/test_time.h"
#include "private_display.h"

namespace vantrel::e2e {

// Standard output of a shell command, byte for byte (pictures included).
std::string command_bytes(const std::string& cmd);

struct Rgb {
    int r = 0, g = 0, b = 0;
    int max_channel_distance(const Rgb& o) const;
};
std::string to_string(const Rgb& c);

// A window's pixels, top-left first.
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    bool empty() const { return width == 0 || height == 0; }
    Rgb at(int x, int y) const;
    // The mean colour of a box given in fractions of the image (0..1).
    Rgb mean(double x0, double y0, double x1, double y1) const;
    bool save_png(const std::filesystem::path& path) const;
    // The share of pixels in the box (fractions) that differ from `other` by
    // more than `tolerance` in some channel; 1 when the sizes differ.
    double changed_share(const Image& other, double x0, double y0, double x1, double y1,
                         int tolerance = 40) const;
    // How many pixels `match` accepts.
    long count(const std::function<bool(const Rgb&)>& match) const;
    // The bounding box (pixels: x0, y0, x1, y1) of the pixels `match` accepts,
    // when at least `min_pixels` do.
    std::optional<std::array<int, 4>> bounds_of(const std::function<bool(const Rgb&)>& match,
                                                int min_pixels = 64) const;
};

// Polls `done` every 100 ms until it holds or `wait` (stretched by the
// machine's slowness, base/testing/test_time.h) ends; its last answer.
template <class F>
bool eventually(F done, std::chrono::seconds wait) {
    const auto deadline = vantrel::testing::deadline(wait);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return done();
}

// Colour classes the demo clips are told apart by (their backgrounds survive
// scaling, YUV and the compositor within these bounds).
bool looks_blue(const Rgb& c);
bool looks_yellow(const Rgb& c);
bool looks_red(const Rgb& c);
bool looks_orange(const Rgb& c);
bool looks_green(const Rgb& c);
bool looks_magenta(const Rgb& c);
bool looks_black(const Rgb& c);

// The matrix's top row (layer 4) on the control window, for slots 1 to 8:
// the card of a clip cell as pixels (x0, y0, x1, y1), its centre, and the
// centre of its "Play" button while the cell is not the layer's active one.
// They need slot 8 empty: empty cells share one fill, the top row is the first
// band of lines crossing at least four of them, and the pitch between
// neighbouring empty cells gives the others.
std::optional<std::array<int, 4>> top_row_card(const Image& control, size_t slot);
std::optional<std::pair<int, int>> top_row_cell(const Image& control, size_t slot);
std::optional<std::pair<int, int>> top_row_play_button(const Image& control, size_t slot);
// The centre of the Play button in rows [y_from, y_to) of a card's left part,
// drawn in the plain action fill; with `first_band` the search ends with the
// first band of such rows.
std::optional<std::pair<int, int>> card_play_button(const Image& control,
                                                    const std::array<int, 4>& card, int y_from,
                                                    int y_to, bool first_band);
// The top-row cell wears the fill of the layer's playing cell.
bool top_row_cell_plays(const Image& control, size_t slot);

// The centres (x, y) of the buttons in a start-up gate's action row, left to
// right; empty when the window shows no gate.
std::vector<std::pair<int, int>> gate_buttons(const Image& control);

// When the program wrote a log line ("[2026-12-17T10:15:56.154Z INFO ...").
std::optional<std::chrono::system_clock::time_point> log_line_time(const std::string& line);

// The demo show (tools/demo-media) in the build folder, made once per change of
// the script; its template's path. Throws when it cannot be made.
std::filesystem::path demo_template();

// A copy of the demo show's template the test may save over, removed with the
// object; named after `name` and the process.
struct DemoShowCopy {
    explicit DemoShowCopy(const std::string& name);
    ~DemoShowCopy();
    DemoShowCopy(const DemoShowCopy&) = delete;
    DemoShowCopy& operator=(const DemoShowCopy&) = delete;
    std::filesystem::path path;
};

// For a run's `before_start`: a dock 560 pixels tall, so its tabs show whole
// beside the output.
void tall_dock(const std::filesystem::path& data);

// The test's settings in a data folder, and their path: the update check goes
// to `update_url`, by default a local port where nothing listens, so no run
// reaches the internet; with `accept_legal` the legal terms are accepted and the
// workspace opens at once.
inline constexpr std::string_view UNREACHABLE_UPDATE_URL =
    "https://127.0.0.1:9/updates/latest.json";
std::filesystem::path write_test_settings(const std::filesystem::path& data_home, bool accept_legal,
                                          std::string_view update_url = UNREACHABLE_UPDATE_URL);

// The program running on a private desktop.
class ShowRun {
  public:
    using Clock = std::chrono::steady_clock;
    // `accept_legal`: start past the legal gate (settings written first).
    // `before_start` gets the program's data folder (where its settings and
    // crash-recovery files live) to lay out before the program starts.
    explicit ShowRun(const std::vector<std::string>& args, bool accept_legal = true,
                     const std::function<void(const std::filesystem::path&)>& before_start = {});
    // On the caller's home folder, as the caller prepared it (its settings
    // included) and left in place after the run, so one start can find what an
    // earlier one left; `env` ("NAME=value") added.
    ShowRun(const std::vector<std::string>& args, const std::filesystem::path& home,
            std::vector<std::string> env = {});
    ~ShowRun();
    ShowRun(const ShowRun&) = delete;
    ShowRun& operator=(const ShowRun&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The platform data folder of the run (settings, crash-recovery files).
    std::filesystem::path data_dir() const { return home_ / "data" / "vantrel"; }
    const PrivateDisplay& display() const { return x_; }
    // `cmd` run on this desktop; what it prints.
    std::string on_display(const std::string& cmd) const { return command_bytes(x_.env() + cmd); }
    const std::filesystem::path& home() const { return home_; }

    // A visible window whose title matches the regex, waited for.
    std::string find_window(const std::string& title_regex,
                            std::chrono::seconds wait = std::chrono::seconds(60));
    std::string control_window(std::chrono::seconds wait = std::chrono::seconds(60)) {
        return find_window("^Vantrel$", wait);
    }
    std::string output_window(std::chrono::seconds wait = std::chrono::seconds(60)) {
        return find_window("^Vantrel Output$", wait);
    }

    // Takes the output out of full screen and sets it beside the control
    // window (the control window on the left, the output at the top right),
    // so neither covers the other and a grab of either reads that window.
    void side_by_side(const std::string& control, const std::string& output);
    // Full screen again, with the control window maximized under it.
    void output_full_screen(const std::string& control, const std::string& output);

    // Raises the window (it may share the screen with the other one) and reads it.
    Image grab(const std::string& window);
    // The whole screen as it is, nothing raised.
    Image grab_screen();
    // Grabs until `shows` holds for one, the wait ends or the program has
    // ended; the last grab either way.
    Image wait_for(const std::string& window, const std::function<bool(const Image&)>& shows,
                   std::chrono::seconds wait = std::chrono::seconds(30));

    // Input as a person gives it: the window is activated first.
    void click(const std::string& window, int x, int y);
    void key(const std::string& window, const std::string& keys);
    // Alt+F4 on the control window, sent again until the program says it saw
    // the close (or ends): the window manager may let the key go.
    void close_control(const std::string& control);
    // Every thread's stack of the running program, on stderr (gdb, where installed).
    void print_stacks() const;
    // Turns the mouse wheel over a point of the window (positive: down).
    void scroll(const std::string& window, int x, int y, int steps);
    // Types text into whatever has the keyboard focus.
    void type(const std::string& text);
    // Answers the file picker titled by `title_regex` with `path` typed into
    // its name field. Under load keys can reach the dialog before that field
    // takes them and the picker stays open: it is answered again, up to three
    // times. False when no picker showed or it never closed.
    bool answer_picker(const std::string& title_regex, const std::filesystem::path& path);
    // Presses at a point of `from`, moves in steps to a point of `to` and
    // releases there, as a drag with the mouse does.
    void drag(const std::string& from, int fx, int fy, const std::string& to, int tx, int ty);
    // Another program on this desktop (stopped with the run).
    void spawn_beside(const std::vector<std::string>& argv);

    // The exit status once the program ended (128 + signal when killed), or
    // nothing when it is still running after `wait`.
    std::optional<int> wait_exit(std::chrono::seconds wait);
    // What the program wrote to standard error so far (all of it once
    // `wait_exit` has seen the end).
    std::string log() const;
    // Waits for a line containing `text` in the log.
    bool wait_for_log(const std::string& text,
                      std::chrono::seconds wait = std::chrono::seconds(30)) const;
    // The first whole line containing `text` that starts at or after byte
    // `from` of the log, waited for; `next` (when given) is where the line ends.
    std::optional<std::string> wait_for_log_line(
        const std::string& text, size_t from, std::chrono::seconds wait = std::chrono::seconds(30),
        size_t* next = nullptr) const;

    // Keeps the image when VANTREL_KEEP_SCREENSHOTS names a folder.
    static void keep(const Image& image, const std::string& name);

  private:
    void start(const std::vector<std::string>& args, std::vector<std::string> env);

    PrivateDisplay x_;
    std::filesystem::path home_;
    bool owns_home_ = false;
    pid_t pid_ = -1;
    int err_fd_ = -1;
    std::optional<int> status_;
    mutable std::mutex mutex_;
    std::string log_;
    bool log_ended_ = false;
    std::condition_variable log_end_;
    std::thread reader_;
    std::vector<pid_t> beside_;
};

}  // namespace vantrel::e2e
