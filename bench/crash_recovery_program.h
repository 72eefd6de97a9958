#pragma once
// SIGKILL of the real program at random moments: while it saves its template
// and autosaves, and in the first seconds after a start that restored a
// session. One home is kept across the trials, so each start finds what the
// killed one left, as on a show machine. Counted per start:
//   torn     a session, marker, failed copy or template file that does not parse;
//   lost     the killed run had the show on disk (it started over it, or had
//            autosaved it), and afterwards neither the session nor the marker
//            holds it: the next start cannot restore or offer it;
//   blocked  a start that shows the recovery gate with no way out, or that never
//            autosaves again (after the way out is taken, when it is shown).
// Also counted: autosave temporaries a kill left, and those still there once
// the next start is up (its claim removes them).
// Needs Xvfb, openbox, xdotool and ImageMagick, as the whole-program tests do.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "core/preset/template_file.h"
#include "show_harness.h"

namespace vantrel::bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ProgramKillFigures {
    int trials = 0, starts_restored = 0, gates_taken = 0;
    int torn = 0, lost = 0, blocked = 0;
    // Temporaries of killed autosaves still there once a later start is up.
    int stale_temporaries = 0, temporaries_left_by_kills = 0;
    std::string first_problem;
    void problem(const std::string& what) {
        if (first_problem.empty()) first_problem = what;
    }
};

// The show's mark: a tempo no default show has.
inline constexpr float SHOW_BPM = 137.0f;

inline bool holds_show(const fs::path& p) {
    auto loaded = core::preset::Preset::load(p);
    return loaded && loaded->wire().bpm == SHOW_BPM;
}

class ProgramKillTrials {
  public:
    explicit ProgramKillTrials(uint32_t seed) : rng_(seed) {
        char home_template[] = "/tmp/vantrel-kill-trials-XXXXXX";
        if (!mkdtemp(home_template)) return;
        home_ = home_template;
        e2e::write_test_settings(home_ / "data", /*accept_legal=*/true);
        show_ = home_ / "show.json";
        std::ofstream(show_) << R"({"version":3,"preset":{"bpm":137.0,"layers":[{"video_path":")"
                             << (home_ / "missing.mp4").string() << R"("}]}})";
    }
    ~ProgramKillTrials() {
        std::error_code ec;
        if (!home_.empty()) fs::remove_all(home_, ec);
    }
    bool ready() const { return !home_.empty(); }

    // One start and its kill; `kind` 0: in the first seconds after the start,
    // 1: during a burst of template saves and their autosaves.
    void trial(int kind, ProgramKillFigures& f) {
        ++f.trials;
        const fs::path data = home_ / "data" / "vantrel";
        const fs::path session = data / "crash.session.json",
                       marker = data / "crash.session.recovering.json";
        const bool had_show = holds_show(session) || holds_show(marker);
        bool witnessed = had_show;
        // The template saves go to the file the run opened; the bench's folder is the home.
        e2e::ShowRun run({"--template", show_.string(), "--autosave-interval", "100"}, home_);
        if (!run.started()) {
            ++f.blocked;
            f.problem("the program did not start");
            return;
        }
        if (kind == 0) {
            std::uniform_int_distribution<int> ms(0, 1500);
            const auto until =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(ms(rng_));
            while (std::chrono::steady_clock::now() < until) {
                witnessed = witnessed || holds_show(session);
                std::this_thread::sleep_for(5ms);
            }
        } else {
            const std::string window = run.control_window(60s);
            if (window.empty()) {
                ++f.blocked;
                f.problem("no control window:\n" + run.log());
                return;
            }
            f.stale_temporaries += temporaries_not_of(data, run.pid());
            if (run.log().find("A previous session restore did not finish") != std::string::npos) {
                if (!take_way_out(run, window)) {
                    ++f.blocked;
                    f.problem("the recovery gate offered no way out:\n" + run.log());
                } else {
                    ++f.gates_taken;
                }
            }
            // Autosave runs again: the show reaches the session (and the marker is retired).
            if (!wait_until([&] { return holds_show(session) && !fs::exists(marker); }, 20s)) {
                ++f.blocked;
                f.problem("the start never autosaved the show:\n" + run.log());
            }
            witnessed = true;
            if (run.log().find("restored session re-witnessed") != std::string::npos)
                ++f.starts_restored;
            std::uniform_int_distribution<int> saves(1, 12);
            for (int n = saves(rng_); n > 0; --n) {
                run.key(window, "ctrl+s");
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 60)(rng_)));
            }
        }
        ::kill(run.pid(), SIGKILL);
        run.wait_exit(10s);
        check_files(data, f);
        f.temporaries_left_by_kills += temporaries_not_of(data, -1);
        if (witnessed && !holds_show(session) && !holds_show(marker)) {
            ++f.lost;
            f.problem("the show is gone after the kill:\n" + run.log());
        }
    }

  private:
    template <class F>
    static bool wait_until(F done, std::chrono::seconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        return done();
    }

    static bool take_way_out(e2e::ShowRun& run, const std::string& window) {
        e2e::Image gate = run.wait_for(
            window, [](const e2e::Image& i) { return e2e::gate_buttons(i).size() == 3; });
        auto buttons = e2e::gate_buttons(gate);
        if (buttons.size() != 3) return false;
        run.click(window, buttons[1].first, buttons[1].second);  // Restore session
        return true;
    }

    static int temporaries_not_of(const fs::path& data, pid_t pid) {
        const std::string own = "crash.session.json.tmp-" + std::to_string(pid) + "-";
        int n = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(data, ec)) {
            const std::string name = e.path().filename().string();
            n += name.starts_with("crash.session.json.tmp-") && !name.starts_with(own);
        }
        return n;
    }

    void check_files(const fs::path& data, ProgramKillFigures& f) const {
        auto check = [&](const fs::path& p) {
            if (!core::preset::Preset::load(p)) {
                ++f.torn;
                f.problem("torn: " + p.string());
            }
        };
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(data, ec)) {
            const std::string name = e.path().filename().string();
            if (name.starts_with("crash.session") && name.ends_with(".json")) check(e.path());
        }
        check(show_);
    }

    std::mt19937 rng_;
    fs::path home_, show_;
};

}  // namespace vantrel::bench
