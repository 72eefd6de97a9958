/*
 * Exercises the path from a folder on disk to pictures in the browser and on the clip cards. The
 * first tests run the scan on temporary folders, or apply hand-made scans to a bare UiState. The
 * thumbnail tests build a shell with a fake decoder that counts its calls, push a scan through
 * begin, prepare and complete on the test's own thread, and then apply updates until the workers
 * have answered. The persistence tests repeat whole shell runs over one cache folder. Decode
 * counts are the main evidence: they tell a picture served from memory or disk from one made anew.
 */
#include "ui/shell/media_library.h"
#include "ui/shell/thumbnail_release.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "base/host_process.h"
#include "base/testing/temp_dir.h"
#include "base/testing/test_time.h"
#include "ui/shell/performance_matrix_state.h"
#include "ui/shell/shell_test_fixture.h"
#include "ui/shell/template_apply.h"
#include "ui/update/cycle_seam.h"

namespace vantrel::ui::shell {
namespace {

namespace fs = std::filesystem;
using base::MediaPrepPreset;
using base::test_support::read_file;
using runtime::MediaLibraryServices;
using runtime::PREVIEW_UNAVAILABLE;

// A new folder of its own for each object, removed with its contents at the end of scope, so tests
// cannot see each other's files.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp replaces the X characters in place, so it needs a writable buffer and not a
        // string literal.
        std::string tmpl = (fs::temp_directory_path() / "vantrel-library-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        // With an error code remove_all does not throw for a file system error, which must not
        // leave a destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    // Creates or overwrites a file and returns its full path. The name may hold a subfolder, but
    // that folder must exist, since a stream creates none.
    fs::path touch(const std::string& name, std::string_view bytes = "x") const {
        const fs::path p = path / name;
        // The temporary stream closes at the end of this statement, so the bytes are written
        // before the path is returned.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
};

// A scan that carries an error text fails the test here and gives an empty listing, so the caller
// can go on without touching a null pointer.
MediaBrowserDirectoryListing listing_of(const PreparedMediaBrowserScan& scan) {
    const auto* l = std::get_if<MediaBrowserDirectoryListing>(&scan.listing);
    EXPECT_NE(l, nullptr);
    return l ? *l : MediaBrowserDirectoryListing{};
}

std::vector<std::string> names(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(p.filename().string());
    return out;
}

// Scans without referenced paths or bindings. The default services are enough while the folder has
// no prepared subfolder and no checks are passed.
PreparedMediaBrowserScan scan(const fs::path& folder, const MediaLibraryServices& services = {},
                              std::vector<PreparedOutputCheck> checks = {}) {
    return prepare_media_browser_scan({folder, {}, std::move(checks)}, services);
}

// Upper-case extensions count as media. Names such as ".mp4", "clip." and "clip.mp4.txt" are
// turned down by name, while folder.mp4 and dangling.mp4 have good names and fail the file test;
// link.mkv passes because its target is a regular file.
TEST(MediaBrowserScan, KeepsSupportedRegularFilesSortedByBytes) {
    TempDir dir;
    for (const char* n : {"clip2.mp4", "clip10.mp4", "a.mp4", "B.mp4", "Clip.MOV", "still.PNG",
                          ".mp4", "clip.", "clip.mp4.txt", "notes.txt"})
        dir.touch(n);
    fs::create_directory(dir.path / "folder.mp4");
    fs::create_symlink(dir.path / "a.mp4", dir.path / "link.mkv");
    fs::create_symlink(dir.path / "gone.mp4", dir.path / "dangling.mp4");
    // A name that is not UTF-8 is listed as it is on disk.
    const std::string latin1 = std::string("caf\xe9") + ".webm";
    dir.touch(latin1);

    const auto l = listing_of(scan(dir.path));
    // Plain byte order: capitals first, then "a.mp4". The Latin-1 name comes before "clip10.mp4"
    // because its second byte, 'a', is below 'l'.
    EXPECT_EQ(names(l.paths),
              (std::vector<std::string>{"B.mp4", "Clip.MOV", "a.mp4", latin1, "clip10.mp4",
                                        "clip2.mp4", "link.mkv", "still.PNG"}));
    EXPECT_FALSE(l.truncated);
    EXPECT_FALSE(l.prepared_directory);
    EXPECT_TRUE(l.prepared_outputs.empty());
}

// Covers both limits, the number of files kept and the number of entries read, each with a case
// just inside or well inside it and one beyond.
TEST(MediaBrowserScan, StopsAtItsLimits) {
    struct Case {
        size_t media, others;
        size_t kept_at_most;
        bool truncated;
    };
    // 600 media files stop at 512 kept, and exactly 512 are complete. With 10 media files among
    // 3000 entries the entry limit cuts the scan short; 2010 entries still fit.
    for (const Case c : {Case{600, 0, 512, true}, Case{512, 0, 512, false},
                         Case{10, 2990, 10, true}, Case{10, 2000, 10, false}}) {
        SCOPED_TRACE(::testing::Message() << c.media << " media, " << c.others << " others");
        TempDir dir;
        for (size_t i = 0; i < c.media; ++i) dir.touch(fmt::format("m{:04}.mp4", i));
        for (size_t i = 0; i < c.others; ++i) dir.touch(fmt::format("o{:04}.txt", i));
        const auto l = listing_of(scan(dir.path));
        EXPECT_EQ(l.truncated, c.truncated);
        // In the case of 3000 entries the folder's own order decides how many of the 10 media
        // files are met before the cut, so only an upper bound can be expected.
        EXPECT_LE(l.paths.size(), c.kept_at_most);
        if (c.media >= 512) {
            EXPECT_EQ(l.paths.size(), 512u);
        }
        if (!c.truncated) {
            EXPECT_EQ(l.paths.size(), c.media);
        }
        // Holds for truncated listings too: what was read before the cut is still sorted.
        EXPECT_TRUE(std::is_sorted(l.paths.begin(), l.paths.end()));
    }
}

TEST(MediaBrowserScan, AFolderThatCannotBeListedCarriesTheSystemsText) {
    TempDir dir;
    // The two referenced paths differ only in a doubled slash and compare equal, so a single
    // resolution is expected below.
    const auto s = prepare_media_browser_scan(
        {dir.path / "absent", {dir.path / "absent" / "x.mp4", dir.path / "absent//x.mp4"}, {}}, {});
    ASSERT_TRUE(std::holds_alternative<std::string>(s.listing));
    EXPECT_EQ(std::get<std::string>(s.listing), std::strerror(ENOENT));
    // Referenced paths are still probed, once per path.
    ASSERT_EQ(s.path_resolutions.size(), 1u);
    EXPECT_EQ(s.path_resolutions.begin()->second, core::app::PathResolution::Missing);
}

// Receipts whose preset the test names by output file.
MediaLibraryServices receipts(std::map<std::string, MediaPrepPreset> presets) {
    MediaLibraryServices s;
    // Copies the naming pattern the test files use: clip.mp4 with HapQ gives clip.hapq.mov. The
    // suffixes differ, so each preset has a name of its own.
    s.output_file_name = [](MediaPrepPreset preset, const fs::path& source) {
        static const std::map<MediaPrepPreset, std::string> suffix = {
            {MediaPrepPreset::HapQ, "hapq"},
            {MediaPrepPreset::Hap, "hap"},
            {MediaPrepPreset::HapAlpha, "hap_alpha"},
            {MediaPrepPreset::HapR, "hapr"}};
        return source.stem().string() + "." + suffix.at(preset) + ".mov";
    };
    // The map is captured by value because the services outlive the argument. An output not in the
    // map has no receipt, even when the file exists.
    s.load_receipt = [presets](const fs::path& source, const fs::path& output) {
        std::optional<media::prep::PreparedReceipt> r;
        auto it = presets.find(output.filename().string());
        if (it == presets.end()) return r;
        r.emplace();
        r->source = source;
        r->output = output;
        r->preset = it->second;
        return r;
    };
    // Always gives a definite answer, so the undecided case of path_missing does not arise with
    // these services.
    s.path_missing = [](const fs::path& p) { return std::optional<bool>(!fs::exists(p)); };
    return s;
}

// clip has two valid outputs and HapQ wins because it is tried first. The receipt of
// other.hapr.mov names another preset, and third.hap.mov has no receipt at all, so one output
// remains of four files.
TEST(MediaBrowserScan, FindsPreparedOutputsInPresetOrder) {
    TempDir dir;
    dir.touch("clip.mp4");
    dir.touch("other.mp4");
    dir.touch("third.mp4");
    fs::create_directory(dir.path / "prepared");
    dir.touch("prepared/clip.hapr.mov");
    dir.touch("prepared/clip.hapq.mov");
    dir.touch("prepared/other.hapr.mov");
    dir.touch("prepared/third.hap.mov");
    const auto l =
        listing_of(scan(dir.path, receipts({{"clip.hapq.mov", MediaPrepPreset::HapQ},
                                            {"clip.hapr.mov", MediaPrepPreset::HapR},
                                            // records another preset: not used
                                            {"other.hapr.mov", MediaPrepPreset::HapQ}})));
    EXPECT_EQ(l.prepared_directory, dir.path / "prepared");
    ASSERT_EQ(l.prepared_outputs.size(), 1u);
    EXPECT_EQ(l.prepared_outputs[0].source, dir.path / "clip.mp4");
    EXPECT_EQ(l.prepared_outputs[0].receipt.preset, MediaPrepPreset::HapQ);
}

// The receipt on offer would match, so an empty result shows that a plain file named "prepared" is
// never searched.
TEST(MediaBrowserScan, APreparedFileIsNoPreparedFolder) {
    TempDir dir;
    dir.touch("clip.mp4");
    dir.touch("prepared");
    const auto l = listing_of(scan(dir.path, receipts({{"clip.hapq.mov", MediaPrepPreset::HapQ}})));
    EXPECT_FALSE(l.prepared_directory);
    EXPECT_TRUE(l.prepared_outputs.empty());
}

TEST(MediaBrowserScan, ReportsVanishedOutputsOfThisFolderOnly) {
    TempDir dir, other;
    dir.touch("clip.mp4");
    fs::create_directory(dir.path / "prepared");
    // Three checks for three outcomes: an output that is gone, one that is gone but belongs to
    // another folder, and one that exists. Only the first may be reported.
    const std::vector<PreparedOutputCheck> checks = {
        {dir.path / "clip.mp4", dir.path / "prepared/clip.hapq.mov", std::nullopt},
        {other.path / "clip.mp4", other.path / "prepared/clip.hapq.mov", std::nullopt},
        {dir.path / "kept.mp4", dir.touch("kept.hapq.mov"), std::nullopt}};
    const auto s = scan(dir.path, receipts({}), checks);
    ASSERT_EQ(s.missing_output_checks.size(), 1u);
    EXPECT_EQ(s.missing_output_checks[0].source, dir.path / "clip.mp4");

    // A partial listing says nothing about what vanished.
    for (size_t i = 0; i < 600; ++i) dir.touch(fmt::format("m{:04}.mp4", i));
    // The 600 added files push the listing over its limit. The same checks, the first output still
    // gone, must now report nothing.
    EXPECT_TRUE(scan(dir.path, receipts({}), checks).missing_output_checks.empty());
}

// Applies scans built by hand, so the folder /m need not exist. The notice has three forms, for
// none, one and several clips, and a truncated listing adds its suffix.
TEST(MediaBrowserScan, AppliedScanListsEntriesAndCounts) {
    struct Case {
        size_t files;
        bool truncated;
        std::string notice;
    };
    for (const Case& c :
         {Case{0, false, "No supported media in /m"}, Case{1, false, "1 clip in /m"},
          Case{3, true, "3 clips in /m (showing first results)"}}) {
        values::UiState ui;
        PreparedMediaBrowserScan s;
        s.folder = "/m";
        MediaBrowserDirectoryListing l;
        for (size_t i = 0; i < c.files; ++i) l.paths.push_back(fmt::format("/m/{}.mp4", i));
        l.truncated = c.truncated;
        s.listing = l;
        apply_prepared_media_browser_scan(ui, s);
        EXPECT_EQ(ui.browser.status(), c.notice);
        ASSERT_EQ(ui.browser.entries.size(), c.files);
        for (const auto& e : ui.browser.entries) {
            // Listed entries start as placeholders; applying a scan alone brings no picture and no
            // probe result.
            EXPECT_EQ(e.detail_label, LOADING_PREVIEW);
            EXPECT_FALSE(e.thumbnail);
            EXPECT_FALSE(e.media_prep.is_probed());
        }
    }
    // The old entry must go when the listing fails, so that the browser does not show clips under
    // an error message.
    values::UiState ui;
    ui.browser.entries.push_back({"/old.mp4"});
    PreparedMediaBrowserScan failed;
    failed.listing = std::string("Permission denied");
    apply_prepared_media_browser_scan(ui, failed);
    EXPECT_EQ(ui.browser.status(), "Browse failed: Permission denied");
    EXPECT_TRUE(ui.browser.entries.empty());
}

// Both sources have a discovered output. The queued job keeps its state, while the source without
// a job receives a prepared one made from the receipt.
TEST(MediaBrowserScan, DiscoveredOutputsNeverReplaceAWorkingJob) {
    values::UiState ui;
    values::MediaPrepJobState queued;
    queued.kind = values::MediaPrepJobState::Kind::Queued;
    ui.prep_jobs.insert("/m/busy.mp4", queued);
    // No bindings are filled in, so the scan claims to have seen no job for either path.
    PreparedMediaBrowserScan s;
    s.folder = "/m";
    MediaBrowserDirectoryListing l;
    l.paths = {"/m/busy.mp4", "/m/done.mp4"};
    for (const char* p : {"busy", "done"}) {
        media::prep::PreparedReceipt r;
        r.source = fmt::format("/m/{}.mp4", p);
        r.output = fmt::format("/m/prepared/{}.hapr.mov", p);
        r.preset = MediaPrepPreset::HapR;
        l.prepared_outputs.push_back({r.source, r});
    }
    s.listing = l;
    apply_prepared_media_browser_scan(ui, s);
    EXPECT_EQ(ui.prep_jobs.get("/m/busy.mp4")->kind, values::MediaPrepJobState::Kind::Queued);
    const auto* done = ui.prep_jobs.get("/m/done.mp4");
    ASSERT_NE(done, nullptr);
    // The job takes its format and output from the receipt.
    EXPECT_EQ(done->kind, values::MediaPrepJobState::Kind::Prepared);
    EXPECT_EQ(done->format, base::MediaPrepFormat::HapR);
    EXPECT_EQ(done->output, "/m/prepared/done.hapr.mov");
}

// ---- Thumbnails ------------------------------------------------------------------------------

TEST(ThumbnailLabels, BadgesAndTheFailureMarker) {
    // Without a prep kind the label stays as it is; with one, the badge is added after a middle
    // dot.
    EXPECT_EQ(prepared_media_detail_label("1920\u00d71080", std::nullopt), "1920\u00d71080");
    const std::string failed = prepared_media_detail_label(std::string(PREVIEW_UNAVAILABLE),
                                                           base::MediaPrepKind::ShortGopH264);
    EXPECT_EQ(failed, "Preview unavailable \u00b7 SHORT GOP");
    struct Case {
        std::string_view label;
        bool unavailable;
    };
    // The failure marker counts only at the start of the label. A badge after it does no harm, but
    // a clip name before it makes it ordinary text.
    for (const Case c : {Case{failed, true}, Case{"Preview unavailable", true},
                         Case{"Clip: Preview unavailable", false}, Case{LOADING_PREVIEW, false}})
        EXPECT_EQ(detail_label_marks_thumbnail_unavailable(c.label), c.unavailable) << c.label;
}

// A job is needed when the prep kind is unknown, even with a picture in place, or when the picture
// is missing. A path already marked as failed is the exception: it is left alone unless a retry is
// asked for.
TEST(ThumbnailBatch, JobsAreNeededForUnprobedOrPicturelessPaths) {
    // One RGBA pixel: four bytes for a 1 by 1 image.
    const core::app::UiImage image{std::make_shared<const std::vector<uint8_t>>(4, 0), 1, 1};
    const auto probed = base::MediaPrepMetadata::probed(std::nullopt);
    const auto unknown = base::MediaPrepMetadata::unknown();
    struct Case {
        bool image;
        std::string_view label;
        base::MediaPrepMetadata prep;
        bool retry, needed;
    };
    for (const Case& c :
         {Case{true, "1×1", probed, false, false}, Case{true, "1×1", unknown, false, true},
          Case{false, LOADING_PREVIEW, probed, false, true},
          Case{false, PREVIEW_UNAVAILABLE, probed, false, false},
          Case{false, PREVIEW_UNAVAILABLE, probed, true, true}})
        EXPECT_EQ(thumbnail_job_required(c.image ? std::optional(image) : std::nullopt, c.label,
                                         c.prep, c.retry),
                  c.needed)
            << c.label;
}

// Gives each test a media folder and shells whose decoder and prober are fakes. All shells of one
// test add to the same counters, so counts run on across shells.
struct ThumbnailShellTest : testing::ShellTest {
    TempDir dir;
    // Atomic because the fakes run on worker threads, and shared so that the callbacks keep the
    // counters alive by themselves.
    std::shared_ptr<std::atomic<int>> decodes = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> probes = std::make_shared<std::atomic<int>>(0);

    std::unique_ptr<IcedShell> shell_with_fake_decoder() {
        auto shell = build();
        auto services = std::make_shared<MediaLibraryServices>();
        // Nothing needs waking: drain polls for the answers.
        services->wake = [] {};
        services->decode_thumbnail = [d = decodes](const fs::path& p) {
            ++*d;
            MediaLibraryServices::Decoded out;
            out.media_prep = base::MediaPrepMetadata::probed(std::nullopt);
            // The one name that fails: probed metadata, the failure label and no picture, which
            // makes it the path that later batches may try again.
            if (p.filename() == "broken.mp4") {
                out.detail_label = std::string(PREVIEW_UNAVAILABLE);
                return out;
            }
            // Two RGBA pixels side by side, eight bytes of 200, which tests compare against to
            // know this picture again.
            out.image =
                core::app::UiImage{std::make_shared<const std::vector<uint8_t>>(8, 200), 2, 1};
            out.detail_label = "2\u00d71";
            out.media_length = base::Duration::from_secs(3);
            return out;
        };
        // Counted apart from decoding. Only a.mp4 has a prep kind; any other file is answered with
        // "none".
        services->probe_media_prep = [p = probes](const fs::path& path) {
            ++*p;
            return path.filename() == "a.mp4" ? std::optional(base::MediaPrepKind::HapQ)
                                              : std::nullopt;
        };
        shell->library.services = services;
        return shell;
    }

    // Applies updates until the batch has answered every job.
    static void drain(IcedShell& shell) {
        // A time limit, so that a job that never answers ends in failed expectations and not in a
        // test that hangs.
        const auto give_up = vantrel::testing::deadline(std::chrono::seconds(20));
        while (shell.library.thumbnails.outstanding_jobs != 0 &&
               std::chrono::steady_clock::now() < give_up) {
            apply_shell_media_updates_at(shell, base::Instant::now());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // One last round, which also runs when no job was outstanding at the start.
        apply_shell_media_updates_at(shell, base::Instant::now());
    }

    // Runs a full scan on the calling thread: begin queues it, the request is taken out and
    // prepared, and the answer goes back with its token. Services must be set before this. It
    // returns void because the ASSERT macros require that; a failure leaves list but not the test
    // that called it.
    void list(IcedShell& shell) {
        begin_media_browser_scan(shell, dir.path);
        auto requests = shell.library.take_scans();
        ASSERT_EQ(requests.size(), 1u);
        auto scan = std::make_shared<const PreparedMediaBrowserScan>(
            prepare_media_browser_scan(requests[0].inputs, *shell.library.services));
        ASSERT_TRUE(
            apply_browser_directory_scan_completed(shell, dir.path, requests[0].token, scan));
    }
};

// Three files are listed and one of them also sits in a cell, yet three jobs and three decodes are
// expected: the answer for a path serves the list entry and the cell alike.
TEST_F(ThumbnailShellTest, ListedAndBankedClipsGetPicturesOnceEach) {
    dir.touch("a.mp4");
    dir.touch("b.mp4");
    dir.touch("broken.mp4");
    auto shell = shell_with_fake_decoder();
    // A cell of another scene plays one of the listed clips.
    shell->ui.clip_scenes.slot_mut({core::app::SceneIndex(2), core::app::SlotIndex(5)})
        ->set_layer_media_path_and_optional_reference(base::LayerIndex(1), dir.path / "a.mp4",
                                                      std::nullopt);
    list(*shell);
    EXPECT_EQ(shell->ui.browser.status(), fmt::format("3 clips in {}", dir.path.string()));
    EXPECT_EQ(shell->library.thumbnails.outstanding_jobs, 3u);
    drain(*shell);

    // In byte order the entries are a, b and broken, so index 2 is the failure.
    const auto& entries = shell->ui.browser.entries;
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_TRUE(entries[0].thumbnail);
    EXPECT_EQ(entries[0].detail_label, "2\u00d71");
    EXPECT_FALSE(entries[2].thumbnail);
    EXPECT_EQ(entries[2].detail_label, PREVIEW_UNAVAILABLE);
    EXPECT_EQ(entries[2].thumbnail_status, std::string(PREVIEW_UNAVAILABLE));
    const auto* cell =
        shell->ui.clip_scenes.slot({core::app::SceneIndex(2), core::app::SlotIndex(5)})
            ->layer_state(base::LayerIndex(1));
    ASSERT_TRUE(cell && cell->thumbnail);
    EXPECT_EQ(cell->detail_label, "2\u00d71");
    // The length the decoder reported is kept by path and not in the entry.
    EXPECT_EQ(shell->ui.media_lengths.at(dir.path / "a.mp4"), base::Duration::from_secs(3));
    // The window draws a picture once the view model lists its row.
    shell->rebuild_from_runtime_at(shell->display_dt, base::Instant::now());
    EXPECT_TRUE(shell->browser_thumbnail_handle(
        fmt::format("media_browser_thumb:{}", (dir.path / "b.mp4").string())));
    EXPECT_EQ(decodes->load(), 3);

    // A refresh serves the pictures from memory; the failure is tried again.
    list(*shell);
    drain(*shell);
    // Three decodes from before plus one: a and b come from memory, and only broken.mp4 is decoded
    // again.
    EXPECT_EQ(decodes->load(), 4);
    EXPECT_TRUE(shell->ui.browser.entries[1].thumbnail);
}

// A clip put into an empty cell (dropped from the list, or a file never
// listed) gets its picture there: the listed one from memory, the other
// from a batch of its own.
TEST_F(ThumbnailShellTest, AClipPutIntoACellGetsItsPicture) {
    dir.touch("a.mp4");
    // The scan does not go into subfolders, so this file exists on disk without being listed.
    fs::create_directories(dir.path / "elsewhere");
    const fs::path elsewhere = dir.touch("elsewhere/unlisted.mp4");
    auto shell = shell_with_fake_decoder();
    list(*shell);
    drain(*shell);
    EXPECT_EQ(decodes->load(), 1);
    // Looks the cell up afresh on each call and does not keep a pointer across messages that
    // change the slots.
    const auto cell_of = [&](size_t slot) {
        return shell->ui.clip_scenes.slot({shell->ui.active_scene, core::app::SlotIndex(slot)})
            ->layer_state(base::LayerIndex(0));
    };
    // One full message cycle, with no drain after it: the picture must be in the cell when the
    // cycle ends.
    update::cycle_one_message(
        *shell, values::message::Dispatch{core::app::action::AssignClipToCell{
                    base::LayerIndex(0), core::app::SlotIndex(2), dir.path / "a.mp4"}});
    ASSERT_TRUE(cell_of(2));
    EXPECT_TRUE(cell_of(2)->thumbnail);
    EXPECT_EQ(cell_of(2)->detail_label, "2\u00d71");
    EXPECT_EQ(decodes->load(), 1) << "the listed clip's picture came from memory";

    // This path was never decoded, so the picture needs a batch and the drain that follows; the
    // count goes from 1 to 2.
    update::cycle_one_message(*shell,
                              values::message::Dispatch{core::app::action::AssignClipToCell{
                                  base::LayerIndex(0), core::app::SlotIndex(3), elsewhere}});
    drain(*shell);
    ASSERT_TRUE(cell_of(3));
    EXPECT_TRUE(cell_of(3)->thumbnail);
    EXPECT_EQ(decodes->load(), 2);
}

// A show opened from a file brings cells whose pictures nobody has made in
// this run: each cell's card gets its clip's picture (or the failure label)
// without the operator touching it, the viewed scene's and the others'.
TEST_F(ThumbnailShellTest, CellsOfAnOpenedShowGetTheirPicturesOnTheirCards) {
    using base::LayerIndex;
    using core::app::SceneIndex;
    using core::app::SlotIndex;
    dir.touch("own.mp4");
    dir.touch("shared.mp4");
    dir.touch("bound.mp4");
    dir.touch("other-scene.mp4");
    dir.touch("broken.mp4");
    // One clip of the saved show: where it is stored, which row displays it and whether a picture
    // can be expected.
    struct Cell {
        const char* file;
        SceneIndex scene;
        SlotIndex slot;
        LayerIndex layer;  // the layer whose row shows it
        enum { Own, Shared, SharedBound } kind;
        bool pictured;
    };
    // The cases are a layer's own clip, a shared clip, a shared clip bound to a layer, a clip in a
    // scene not on view and a clip that cannot be decoded.
    const Cell cells[] = {
        {"own.mp4", SceneIndex(0), SlotIndex(0), LayerIndex(0), Cell::Own, true},
        {"shared.mp4", SceneIndex(0), SlotIndex(1), LayerIndex(1), Cell::Shared, true},
        {"bound.mp4", SceneIndex(0), SlotIndex(2), LayerIndex(3), Cell::SharedBound, true},
        {"other-scene.mp4", SceneIndex(2), SlotIndex(4), LayerIndex(2), Cell::Own, true},
        {"broken.mp4", SceneIndex(0), SlotIndex(5), LayerIndex(0), Cell::Own, false},
    };
    const fs::path show = dir.path / "show.json";
    {
        // The authoring shell lives only in this block. What reaches the shell opened below has
        // passed through the saved file, not through memory.
        auto author = shell_with_fake_decoder();
        for (const auto& c : cells) {
            auto* slot = author->ui.clip_scenes.slot_mut({c.scene, c.slot});
            if (c.kind == Cell::Own)
                slot->set_layer_media_path_and_optional_reference(c.layer, dir.path / c.file,
                                                                  std::nullopt);
            else
                slot->set_shared_media_path_and_optional_reference(dir.path / c.file, std::nullopt);
            // shared_layer is set after the path and only for the bound kind; the plain shared
            // clip must be displayed without it.
            if (c.kind == Cell::SharedBound) slot->shared_layer = c.layer;
        }
        ASSERT_TRUE(capture_show_preset(*author).save(show));
    }

    auto shell = shell_with_fake_decoder();
    ASSERT_TRUE(apply_loaded_template(*shell, load_template_for_open(show, shell->sample_media)));
    // A layer's own content takes precedence; the slot's shared picture is used only when the
    // layer has none.
    const auto cell_picture = [&](const Cell& c) -> std::optional<core::app::UiImage> {
        const auto* slot = shell->ui.clip_scenes.slot({c.scene, c.slot});
        const auto* own = slot->layer_state(c.layer);
        return own && own->content ? own->thumbnail : slot->shared_thumbnail;
    };
    // Done when each good clip has its picture and the broken one its failure label. It looks at
    // the cells and not at the job counter, which may be zero before any batch has started.
    const auto settled = [&] {
        return std::all_of(std::begin(cells), std::end(cells), [&](const Cell& c) {
            const auto* slot = shell->ui.clip_scenes.slot({c.scene, c.slot});
            const auto* own = slot->layer_state(c.layer);
            const auto& label = own && own->content ? own->detail_label : slot->shared_detail_label;
            return c.pictured ? cell_picture(c).has_value() : label == PREVIEW_UNAVAILABLE;
        });
    };
    const auto give_up = vantrel::testing::deadline(std::chrono::seconds(20));
    while (!settled() && std::chrono::steady_clock::now() < give_up) {
        apply_shell_media_updates_at(*shell, base::Instant::now());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The authoring shell counts on the same counter, so this also shows that it decoded nothing.
    EXPECT_EQ(decodes->load(), 5) << "one job per cell's clip";
    // The cards are collected from the rebuilt view state, so this must come before the row
    // checks.
    shell->rebuild_from_runtime_at(shell->display_dt, base::Instant::now());
    for (const auto& c : cells) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(cell_picture(c).has_value(), c.pictured);
        // Rows show the active scene only. The clip of the other scene is checked through its cell
        // alone.
        if (c.scene != shell->ui.active_scene) continue;
        const auto row = PerformanceMatrixRowState::collect(*shell, c.layer);
        // Fatal, because the next line indexes the row by the slot number.
        ASSERT_GT(row.cells.size(), c.slot.get());
        const auto& card = row.cells[c.slot.get()];
        EXPECT_TRUE(card.slot.has_clip);
        if (!c.pictured) {
            EXPECT_FALSE(card.thumbnail);
            EXPECT_EQ(card.slot.detail_label, std::string(PREVIEW_UNAVAILABLE));
            continue;
        }
        ASSERT_TRUE(card.thumbnail) << "the card shows its placeholder";
        EXPECT_EQ(card.thumbnail->rgba, std::vector<uint8_t>(8, 200));
        EXPECT_EQ(card.slot.detail_label, std::string("2\u00d71"));
    }

    // Opened again: the pictures come from memory, only the failure is tried again.
    ASSERT_TRUE(apply_loaded_template(*shell, load_template_for_open(show, shell->sample_media)));
    const auto again = vantrel::testing::deadline(std::chrono::seconds(20));
    // Settled cells alone do not prove that the retry has run, so the loop also waits for the
    // sixth decode: five from the first opening and one for broken.mp4.
    while ((decodes->load() < 6 || !settled()) && std::chrono::steady_clock::now() < again) {
        apply_shell_media_updates_at(*shell, base::Instant::now());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    drain(*shell);
    EXPECT_TRUE(settled());
    // Checked after the drain, so a needless extra decode of a good clip would show up here.
    EXPECT_EQ(decodes->load(), 6);
}

// Work for cells waits while a layer loads media and while the output is
// live; a retry shows a failed cell loading again, as its row does.
TEST_F(ThumbnailShellTest, CellWorkWaitsForLoadingLayersAndTheOutputAndRetriesFailures) {
    const fs::path clip = dir.touch("a.mp4"), broken = dir.touch("broken.mp4");
    auto shell = shell_with_fake_decoder();
    auto& rt = shell->library.thumbnails;
    auto& slot =
        *shell->ui.clip_scenes.slot_mut({core::app::SceneIndex(0), core::app::SlotIndex(1)});
    const auto cell = [&](size_t layer) { return slot.layer_state(base::LayerIndex(layer)); };
    slot.set_layer_media_path_and_optional_reference(base::LayerIndex(0), clip, std::nullopt);
    slot.set_layer_media_path_and_optional_reference(base::LayerIndex(1), broken, std::nullopt);
    // Builds a cell that has failed before: failure label, probed metadata and no picture. In this
    // state no job is needed unless a retry is asked for.
    slot.layer_state_mut(base::LayerIndex(1))->detail_label = std::string(PREVIEW_UNAVAILABLE);
    slot.layer_state_mut(base::LayerIndex(1))->media_prep =
        base::MediaPrepMetadata::probed(std::nullopt);

    // A layer that is loading holds cell work back. The steps below change the two conditions,
    // loading and live output, one at a time.
    shell->ui.layers[2].start_loading_path(dir.path / "loading.mp4");
    // Cleared by hand so that the expectations below show which request sets it.
    rt.deferred_clip_cells = false;
    EXPECT_FALSE(schedule_thumbnails(*shell, {ThumbnailRequest::Origin::ClipCells, {}, false})
                     .batch_started);
    EXPECT_FALSE(rt.deferred_clip_cells) << "nothing was asked";
    // The request is remembered and not run: no batch, no failure reset and no job, only the
    // deferred flag.
    const auto held =
        schedule_thumbnails(*shell, {ThumbnailRequest::Origin::ClipCells, {clip}, true});
    EXPECT_FALSE(held.batch_started || held.failures_reset);
    EXPECT_TRUE(rt.deferred_clip_cells);
    EXPECT_EQ(rt.outstanding_jobs, 0u);

    // The output goes live before the layer has loaded: the cell still waits.
    shell->ui.layers[2].clear_loading_work();
    // Loading is over, but the live output now holds the work back, so an update must start
    // nothing.
    shell->ui.output.enabled = true;
    apply_shell_media_updates_at(*shell, base::Instant::now());
    EXPECT_EQ(rt.outstanding_jobs, 0u);
    schedule_deferred_thumbnail_jobs_after_output_deactivation(*shell, OutputDeactivation::Action);
    EXPECT_EQ(rt.outstanding_jobs, 0u) << "the output is still live";
    shell->ui.output.enabled = false;
    // A second loading layer shows that the Lifecycle release has to wait for loading as well.
    shell->ui.layers[3].start_loading_path(dir.path / "loading.mp4");
    schedule_deferred_thumbnail_jobs_after_output_deactivation(*shell,
                                                               OutputDeactivation::Lifecycle);
    EXPECT_EQ(rt.outstanding_jobs, 0u) << "a loading layer holds the lifecycle's release back";
    shell->ui.layers[3].clear_loading_work();
    // Output off and no layer loading: the deferred work starts. The clip is one job, and the
    // failed cell is left out because this release is no retry.
    schedule_deferred_thumbnail_jobs_after_output_deactivation(*shell, OutputDeactivation::Action);
    EXPECT_EQ(rt.outstanding_jobs, 1u) << "the clip; the failed cell is not retried";
    drain(*shell);
    EXPECT_TRUE(cell(0)->thumbnail);
    EXPECT_EQ(decodes->load(), 1);

    // An explicit retry for the failed path sets its label back to the loading text before the job
    // is answered.
    const auto retried =
        schedule_thumbnails(*shell, {ThumbnailRequest::Origin::ClipCells, {broken}, true});
    EXPECT_TRUE(retried.failures_reset);
    EXPECT_EQ(cell(1)->detail_label, LOADING_PREVIEW);
    drain(*shell);
    EXPECT_EQ(cell(1)->detail_label, PREVIEW_UNAVAILABLE);
    EXPECT_EQ(decodes->load(), 2);
}

// Holds the decoder at a gate, retires the batch and only then lets the answer come, so the answer
// belongs to a generation nobody wants any more.
TEST_F(ThumbnailShellTest, AnswersOfARetiredBatchAreDropped) {
    dir.touch("a.mp4");
    auto shell = shell_with_fake_decoder();
    std::promise<void> release;
    // A shared future, because the copied callback waits on it and a plain future could be neither
    // copied nor read twice.
    auto gate = release.get_future().share();
    // The services are copied and replaced as a whole, so the object already in use is not
    // changed.
    auto services = std::make_shared<MediaLibraryServices>(*shell->library.services);
    services->decode_thumbnail = [inner = services->decode_thumbnail, gate](const fs::path& p) {
        gate.wait();
        return inner(p);
    };
    shell->library.services = services;
    list(*shell);
    // The listing is replaced before the worker answers.
    shell->library.thumbnails.retire_generation();
    // Must come before shutdown: a worker held at the gate cannot finish until the promise is
    // kept.
    release.set_value();
    shell->library.thumbnails.shutdown();
    apply_shell_media_updates_at(*shell, base::Instant::now());
    EXPECT_FALSE(shell->ui.browser.entries[0].thumbnail);
    // The placeholder label is still there, so the late answer changed neither picture nor text.
    EXPECT_EQ(shell->ui.browser.entries[0].detail_label, LOADING_PREVIEW);
}

// Two scans of the same folder differ only in their tokens. The answer to the first comes after
// the second has begun and must leave the list and the "Scanning" notice as they are.
TEST_F(ThumbnailShellTest, AScanAnswerNobodyWaitsForChangesNothing) {
    dir.touch("a.mp4");
    auto shell = shell_with_fake_decoder();
    begin_media_browser_scan(*shell, dir.path);
    const auto first = shell->library.take_scans().at(0);
    begin_media_browser_scan(*shell, dir.path);
    auto scan = std::make_shared<const PreparedMediaBrowserScan>(
        prepare_media_browser_scan(first.inputs, *shell->library.services));
    EXPECT_FALSE(apply_browser_directory_scan_completed(*shell, dir.path, first.token, scan));
    EXPECT_TRUE(shell->ui.browser.entries.empty());
    EXPECT_EQ(shell->ui.browser.status(), fmt::format("Scanning {}\u2026", dir.path.string()));
    // A lost worker fails the browse with its text.
    const auto second = shell->library.take_scans().at(0);
    // The refused answer did not use up the pending scan, so the second token is still accepted.
    EXPECT_TRUE(apply_browser_directory_scan_completed(*shell, dir.path, second.token,
                                                       std::string("worker lost")));
    EXPECT_EQ(shell->ui.browser.status(), "Browse failed: worker lost");
}

// Thumbnails written by one run and served from disk by the next.
struct PersistentThumbnailShellTest : ThumbnailShellTest {
    // Kept apart from the media folder, so cache files are never listed, and owned by the fixture,
    // so it outlives the shell of each run.
    TempDir cache_dir;

    std::unique_ptr<IcedShell> shell_with_cache() {
        auto shell = shell_with_fake_decoder();
        auto services = std::make_shared<MediaLibraryServices>(*shell->library.services);
        services->thumbnail_cache_dir = [d = cache_dir.path] { return std::optional(d); };
        shell->library.services = services;
        return shell;
    }
    // One run: list the folder, decode what is needed, write on the tick.
    void run_once() {
        // The shell is local: its shutdown is part of the run, and the next run starts with
        // nothing in memory.
        auto shell = shell_with_cache();
        list(*shell);
        drain(*shell);
        const auto now = base::Instant::now();
        tick_thumbnail_persistence(*shell, now, false);
        // The write happens on a worker. Joining it makes the pending count, and the files read
        // afterwards, final.
        shell->library.persistence.join_worker();
        EXPECT_EQ(shell->library.persistence.pending_count(), 0u);
        // Only entries with a picture are collected, in listing order, so broken.mp4 leaves no gap
        // and two runs can be compared directly.
        pictures.clear();
        for (const auto& e : shell->ui.browser.entries)
            if (e.thumbnail) pictures.push_back(*e.thumbnail->pixels);
    }
    std::vector<std::vector<uint8_t>> pictures;
};

// Fills the cache, checks that a second run uses it, then damages it in one way after another.
// Each fault may cost decodes, but the pictures must be the same and the cache whole again after
// the run.
TEST_F(PersistentThumbnailShellTest, AWarmStartDecodesNothingAndFaultsOnlyCostADecode) {
    dir.touch("a.mp4");
    dir.touch("b.mp4");
    dir.touch("broken.mp4");
    run_once();
    EXPECT_EQ(decodes->load(), 3);
    // Two entries for three files: a failed decode is not stored.
    ASSERT_EQ(runtime::read_existing_index_entries(cache_dir.path).size(), 2u);
    const auto cold = pictures;

    // Warm: only the file without a picture is tried again.
    run_once();
    // Three decodes of the cold run plus one retry of broken.mp4.
    EXPECT_EQ(decodes->load(), 4);
    EXPECT_EQ(pictures, cold);

    // A kind of damage and the decodes the next run needs. Each number includes the retry of
    // broken.mp4: a lost index costs both pictures, 2 + 1 = 3, and a lost picture costs 1 + 1 = 2.
    struct Fault {
        std::string name;
        std::function<void()> inflict;
        int decodes;
    };
    const auto images = cache_dir.path / "images";
    // Asks the runtime for the file name, so the test damages the very picture the cache would
    // read.
    const auto png_of = [&](const char* f) {
        return images / runtime::thumbnail_image_file_name(dir.path / f);
    };
    const Fault faults[] = {
        {"truncated index",
         [&] {
             const auto p = cache_dir.path / "index.json";
             const auto size = fs::file_size(p);
             // Half the file is still text, but no longer a complete document.
             fs::resize_file(p, size / 2);
         },
         3},
        {"garbage index", [&] { std::ofstream(cache_dir.path / "index.json") << "\x01 {]"; }, 3},
        {"missing picture", [&] { fs::remove(png_of("a.mp4")); }, 2},
        {"garbage picture", [&] { std::ofstream(png_of("b.mp4")) << "not a png"; }, 2},
        {"index a named pipe",
         [&] {
             // Opening a pipe for reading blocks until a writer appears, so a reader that opens
             // the index without care would never return.
             fs::remove(cache_dir.path / "index.json");
             ASSERT_EQ(::mkfifo((cache_dir.path / "index.json").c_str(), 0600), 0);
         },
         3},
        {"index a link to the zero device",
         [&] {
             // Reading this device never reaches an end; only a reader that checks the file type
             // or bounds its input gets out.
             fs::remove(cache_dir.path / "index.json");
             fs::create_symlink("/dev/zero", cache_dir.path / "index.json");
         },
         3},
        {"index whole but larger than any index",
         [&] {
             // Spaces added after the document leave it well formed, so its size alone must be the
             // reason to refuse it.
             std::ofstream(cache_dir.path / "index.json", std::ios::app)
                 << std::string(runtime::PERSISTENT_THUMBNAIL_INDEX_MAX_BYTES, ' ');
         },
         3},
        {"picture a named pipe",
         [&] {
             fs::remove(png_of("a.mp4"));
             ASSERT_EQ(::mkfifo(png_of("a.mp4").c_str(), 0600), 0);
         },
         2},
        {"picture a link to the zero device",
         [&] {
             fs::remove(png_of("a.mp4"));
             fs::create_symlink("/dev/zero", png_of("a.mp4"));
         },
         2},
        {"picture larger than a thumbnail",
         [&] {
             // A valid PNG of 321 by 1 pixels: it decodes without error, so only its dimensions
             // can give it away.
             const core::app::UiImage wide{
                 std::make_shared<const std::vector<uint8_t>>(size_t(321) * 4, 9), 321, 1};
             std::ofstream(png_of("a.mp4"), std::ios::binary)
                 << *runtime::encode_ui_image_png(wide);
         },
         2},
    };
    // A run that reads a damaged cache still ends (its exit included) well
    // within this; one that blocks on a pipe is let go through the pipe.
    const auto bounded_run = [&](const std::string& name) {
        // Run on a second thread so that this one can stop waiting. The lambda uses the fixture's
        // members, which the final wait keeps valid.
        auto run = std::async(std::launch::async, [&] { run_once(); });
        const bool ended = run.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        EXPECT_TRUE(ended) << name << ": the run or its exit did not end";
        // Opening the write end without blocking wakes a reader stuck in open, and closing it at
        // once gives that reader an end of file. Without this the wait below would hang the whole
        // test program.
        if (!ended)
            for (const auto& p : {cache_dir.path / "index.json", png_of("a.mp4")})
                if (fs::is_fifo(p)) base::UniqueFd(::open(p.c_str(), O_WRONLY | O_NONBLOCK));
        run.wait();
    };
    // Files beside the cache and in it that the cache does not own.
    const auto beside =
        cache_dir.path.parent_path() / (cache_dir.path.filename().string() + ".mine");
    std::ofstream(beside) << "mine";
    // Lies among the cached pictures under a name close to theirs, to show that the cache removes
    // nothing it did not write.
    std::ofstream(images / "notes.png.txt") << "mine";
    // The faults run in sequence on one cache folder, so each depends on the previous run having
    // restored it.
    for (const auto& f : faults) {
        f.inflict();
        const int before = decodes->load();
        bounded_run(f.name);
        // Only the difference counts, because the counter runs on over all faults.
        EXPECT_EQ(decodes->load() - before, f.decodes) << f.name;
        EXPECT_EQ(pictures, cold) << f.name;
        // The run's write repaired the cache: the next one is warm again.
        const int repaired = decodes->load();
        run_once();
        // One decode, for broken.mp4: both pictures came from the rewritten cache.
        EXPECT_EQ(decodes->load() - repaired, 1) << f.name;
        EXPECT_EQ(runtime::read_existing_index_entries(cache_dir.path).size(), 2u) << f.name;
        EXPECT_EQ(read_file(beside), "mine") << f.name;
        EXPECT_EQ(read_file(images / "notes.png.txt"), "mine") << f.name;
        EXPECT_EQ(read_file(dir.path / "a.mp4"), "x") << f.name;
    }
    // This file lies beside the temporary folder and not in it, so TempDir does not remove it.
    fs::remove(beside);
}

// An index written before the clips' prep kinds were known: the pictures
// come from disk, clips are probed (stills never), nothing is decoded, and
// the kinds found reach the index so the next start probes nothing either.
TEST_F(PersistentThumbnailShellTest, CachedPicturesWithoutAPrepKindAreProbedNotDecoded) {
    dir.touch("a.mp4");
    dir.touch("b.mp4");
    dir.touch("c.png");
    run_once();
    ASSERT_EQ(decodes->load(), 3);
    auto entries = runtime::read_existing_index_entries(cache_dir.path);
    ASSERT_EQ(entries.size(), 3u);
    // Sets every kind back to unknown while the pictures stay in the cache, then writes the index
    // back under the same name.
    for (auto& e : entries) e.media_prep = base::MediaPrepMetadata::unknown();
    auto text = runtime::serialize_thumbnail_index(entries);
    ASSERT_TRUE(text.has_value());
    std::ofstream(cache_dir.path / "index.json", std::ios::trunc) << *text;
    const auto cold = pictures;
    // Reset so that the counts below belong to the runs after the index was changed.
    probes->store(0);

    // The first run after the change has to fill in the kinds without a single decode.
    run_once();
    EXPECT_EQ(decodes->load(), 3) << "a cached picture is never decoded again for its kind";
    EXPECT_EQ(probes->load(), 2) << "the two clips, not the still";
    EXPECT_EQ(pictures, cold);
    std::map<std::string, base::MediaPrepMetadata> stored;
    // Keyed by file name, so the checks do not depend on the order of entries in the index.
    for (const auto& e : runtime::read_existing_index_entries(cache_dir.path))
        stored[fs::path(e.path).filename().string()] = e.media_prep;
    EXPECT_EQ(stored["a.mp4"], base::MediaPrepMetadata::probed(base::MediaPrepKind::HapQ));
    EXPECT_EQ(stored["b.mp4"], base::MediaPrepMetadata::probed(std::nullopt));
    // The still is stored as probed with no kind although the prober was not called for it;
    // otherwise it would stay unknown at each start.
    EXPECT_EQ(stored["c.png"], base::MediaPrepMetadata::probed(std::nullopt));

    // The kinds now come from the index: both counters stand where they were.
    run_once();
    EXPECT_EQ(decodes->load(), 3);
    EXPECT_EQ(probes->load(), 2);
}

TEST_F(PersistentThumbnailShellTest, AnUnwritableCacheFolderLeavesTheBrowserWorking) {
    dir.touch("a.mp4");
    // A file where the folder should be.
    std::ofstream(cache_dir.path / "blocked") << "x";
    auto shell = shell_with_fake_decoder();
    auto services = std::make_shared<MediaLibraryServices>(*shell->library.services);
    // The folder handed to the cache is a regular file, so nothing can be created below it.
    services->thumbnail_cache_dir = [d = cache_dir.path / "blocked"] { return std::optional(d); };
    shell->library.services = services;
    list(*shell);
    drain(*shell);
    // The picture comes from the decoder and does not depend on the cache.
    EXPECT_TRUE(shell->ui.browser.entries.at(0).thumbnail);
    tick_thumbnail_persistence(*shell, base::Instant::now(), false);
    shell->library.persistence.join_worker();
    // Nothing lost: the picture waits for a write that can succeed.
    EXPECT_EQ(shell->library.persistence.pending_count(), 1u);
    EXPECT_TRUE(shell->ui.browser.entries.at(0).thumbnail);
    // The blocking flush meets the same obstacle and must report it by returning false.
    EXPECT_FALSE(shell->library.persistence.flush_pending_blocking());
    // Gives up the picture that cannot be written, so nothing is pending when the shell is
    // destroyed.
    shell->library.persistence.discard();
}

}  // namespace
}  // namespace vantrel::ui::shell
