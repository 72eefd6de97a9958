/*
 * Checks missing-media detection, relink planning, the folder scan, the grid rewrite and the
 * status texts. Detection tests fill a grid, answer probes from a table and read back flags,
 * notice and probe count through one shared resolution map. Planning and text tests are pure calls
 * on literal paths that need not exist on disk. Scan tests build a real folder tree under the
 * temporary directory, because the walk and its probes go to the file system. The apply test
 * rewrites a grid and then repeats part of the plan to show that nothing is left to change.
 */
#include "core/app/missing_media.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "core/app/live_input.h"

namespace vantrel::core::app {
namespace {

namespace fs = std::filesystem;
using base::LayerIndex;
using paths = std::vector<fs::path>;

const LayerIndex L0(0), L1(1), L2(2);
const MissingMediaScanMode FOLDER = [] {
    MissingMediaScanMode m;
    m.kind = MissingMediaScanMode::Kind::Folder;
    return m;
}();

// The result of Sequence::create is dereferenced directly, so callers must pass a clip list that
// it accepts.
SharedSequence sequence_of(std::initializer_list<const char*> clips) {
    std::vector<SequenceClip> out;
    for (const char* p : clips) out.push_back(SequenceClip::create(p));
    return share(*Sequence::create(std::move(out)));
}

// Returns a reference into the grid, so changes made through it are seen by the next refresh or
// rewrite. The indices must name an existing slot, because the result of slot_mut is dereferenced
// unchecked.
ClipSlot& slot_at(ClipScenes& grid, size_t scene, size_t slot) {
    return *grid.slot_mut({SceneIndex(scene), SlotIndex(slot)});
}

// Probes from a fixed table; every call is counted.
struct TableProbe {
    // A path not listed here resolves as Exists, so a test lists only the paths that are missing
    // or unknown.
    std::map<std::string, PathResolution> answers;
    std::vector<std::string> calls;
    // The returned probe holds a pointer to this table, so the table must outlive it. Edits to the
    // answers between two refreshes take effect without a new setup.
    PathProbe fn() {
        return [this](const fs::path& p) {
            calls.push_back(p.string());
            auto it = answers.find(p.string());
            return it == answers.end() ? PathResolution::Exists : it->second;
        };
    }
};

// Five distinct paths sit in the grid: x.mov is used by two cells but probed once, y.mov, both
// clips of the sequence, and q.mov. The live input adds none.
TEST(MissingMediaDetection, FlagsNoticeAndOneProbePerPath) {
    ClipScenes grid;
    slot_at(grid, 0, 0)
        .set_layer_media_path_and_optional_reference(L0, "/media/a/x.mov", std::nullopt);
    slot_at(grid, 0, 1)
        .set_layer_media_path_and_optional_reference(L1, "/media/a/x.mov", std::nullopt);
    // Layer 0 turns live while layer 1 of the same slot keeps the missing file, which shows that
    // flags are set per layer and not per slot.
    slot_at(grid, 0, 1).set_layer_live_source(L0, LiveInputSource::camera("/dev/video0"));
    // A shared cell bound to layer 5 widens its slot to six layers.
    slot_at(grid, 1, 0)
        .set_shared_media_path_and_optional_reference("/media/b/y.mov", std::nullopt);
    slot_at(grid, 1, 0).shared_layer = LayerIndex(5);
    // Only a later clip of the sequence is gone.
    slot_at(grid, 2, 3)
        .set_sequence_for_layer(L2, sequence_of({"/ok/first.mov", "/media/b/z.mov"}));
    slot_at(grid, 3, 7)
        .set_layer_media_path_and_optional_reference(L0, "/locked/q.mov", std::nullopt);

    TableProbe probe;
    probe.answers = {{"/media/a/x.mov", PathResolution::Missing},
                     {"/media/b/y.mov", PathResolution::Missing},
                     {"/media/b/z.mov", PathResolution::Missing},
                     {"/locked/q.mov", PathResolution::Unknown}};
    ResolutionMap map;
    refresh_clip_scene_missing_flags(grid, map, probe.fn());
    EXPECT_EQ(probe.calls.size(), 5u) << "each distinct path once";

    EXPECT_EQ(slot_at(grid, 0, 0).path_missing_on_opt(L0), true);
    EXPECT_EQ(slot_at(grid, 0, 1).path_missing_on_opt(L0), false)
        << "a live input is never missing";
    EXPECT_EQ(slot_at(grid, 0, 1).path_missing_on_opt(L1), true);
    EXPECT_EQ(slot_at(grid, 1, 0).layers.len(), 6u);
    EXPECT_EQ(slot_at(grid, 1, 0).path_missing_on_opt(LayerIndex(5)), true);
    EXPECT_EQ(slot_at(grid, 1, 0).path_missing_on_opt(L0), false)
        << "a bound shared cell plays on its layer only";
    EXPECT_EQ(slot_at(grid, 2, 3).path_missing_on_opt(L2), true);
    EXPECT_EQ(slot_at(grid, 3, 7).path_missing_on_opt(L0), false) << "unknown never sets the flag";

    auto notice = compute_unresolved_references_notice(grid, map);
    ASSERT_TRUE(notice);
    // Paths are counted, not cells: x.mov counts once for its two cells, and y.mov and z.mov make
    // three. The locked q.mov goes to the unverifiable count and stays out of the common folder,
    // which would otherwise shrink from /media to the bare root.
    EXPECT_EQ(notice->missing_count, 3u);
    EXPECT_EQ(notice->unverifiable_count, 1u);
    EXPECT_EQ(notice->folder_kind, UnresolvedReferencesNotice::Folder::Folder);
    EXPECT_EQ(notice->common_missing_folder, fs::path("/media"));

    // The file back on disk clears its flags at the next refresh.
    probe.calls.clear();
    // The refresh probes just the paths the map does not hold yet, so without this clear the old
    // Missing answer for x.mov would stay in force.
    map.clear();
    probe.answers.erase("/media/a/x.mov");
    refresh_clip_scene_missing_flags(grid, map, probe.fn());
    EXPECT_EQ(slot_at(grid, 0, 0).path_missing_on_opt(L0), false);
    // y.mov and z.mov are still missing.
    EXPECT_EQ(compute_unresolved_references_notice(grid, map)->missing_count, 2u);
    // A second fill of the same map probes nothing.
    probe.calls.clear();
    ensure_clip_scene_path_resolutions(grid, map, probe.fn());
    EXPECT_TRUE(probe.calls.empty());
}

// The prefix is made of whole folders above the files: a single relative clips/x.mov gives clips,
// and show against showreel stops at /media although the text agrees further. A prefix of just the
// root counts as none, so /a/x.mov and /b/y.mov give no folder.
TEST(MissingMediaDetection, CommonPathPrefix) {
    const struct {
        paths in;
        std::optional<fs::path> want;
    } cases[] = {
        {{"/media/a/x.mov", "/media/b/y.mov"}, fs::path("/media")},
        {{"/a/x.mov", "/b/y.mov"}, std::nullopt},
        {{"/x.mov"}, std::nullopt},
        {{"clips/x.mov"}, fs::path("clips")},
        {{"/media/show/a.mov", "/media/showreel/b.mov"}, fs::path("/media")},
        {{"/media//show/a.mov", "/media/show/./b.mov"}, fs::path("/media/show")},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.empty() ? "empty" : c.in.front().string());
        EXPECT_EQ(common_path_prefix(c.in), c.want);
    }
}

// ---- Planning ---------------------------------------------------------------------------

RelinkCandidates files(paths list, bool incomplete = false) {
    RelinkCandidates c;
    c.kind = RelinkCandidates::Kind::Files;
    c.file_list = std::move(list);
    c.incomplete_flag = incomplete;
    return c;
}

// File names are compared without regard to case, and two missing paths may share one replacement:
// both Intro.MOV and the older intro.mov go to /disk/footage/intro.mov. A path ending in ".."
// finds no match and stays unmatched.
TEST(RelinkPlanning, FolderPlanMatchesByFileNameAndKeepsAmbiguitiesForReview) {
    const auto plan = compute_relink_plan(
        {"/show/Intro.MOV", "/show/loop.mov", "/show/gone.mov", "/show/..", "/old/again/intro.mov"},
        files({"/disk/b/Loop.mov", "/disk/footage/intro.mov", "/disk/a/loop.mov",
               "/disk/footage/intro.mov"},
              true));
    ASSERT_EQ(plan.matches.size(), 2u);
    EXPECT_EQ(plan.matches[0], (RelinkMatch{"/show/Intro.MOV", "/disk/footage/intro.mov"}))
        << "the same file listed twice is no ambiguity";
    EXPECT_EQ(plan.matches[1], (RelinkMatch{"/old/again/intro.mov", "/disk/footage/intro.mov"}));
    // The ambiguous loop.mov is listed here as well as under the ambiguities, so the unmatched
    // count covers every missing path without a replacement.
    EXPECT_EQ(plan.unmatched, (paths{"/show/loop.mov", "/show/gone.mov", "/show/.."}));
    ASSERT_EQ(plan.ambiguities.size(), 1u);
    // The candidates come back in path order although the scan list names the b folder first.
    EXPECT_EQ(plan.ambiguities[0].candidates, (paths{"/disk/a/loop.mov", "/disk/b/Loop.mov"}));
    EXPECT_TRUE(plan.incomplete);
}

// A failed scan wins even when nothing is missing, as the first case shows. The result follows the
// counts and not the file list: with an empty list, 2 of 2 matched gives Apply, while 1 of 3
// matched gives Review.
TEST(RelinkPlanning, Classification) {
    using K = BulkRelinkPlanClass::Kind;
    RelinkCandidates failed;
    failed.kind = RelinkCandidates::Kind::ScanFailed;
    failed.message = "No such file or directory";
    const struct {
        size_t missing, matches, unmatched;
        RelinkCandidates candidates;
        K want;
    } cases[] = {
        {0, 0, 0, failed, K::ScanFailed},   {0, 0, 0, files({}), K::NoMissing},
        {2, 0, 2, files({}), K::NoMatches}, {2, 2, 0, files({}), K::Apply},
        {3, 1, 2, files({}), K::Review},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classify_bulk_relink_plan(c.missing, c.candidates, c.matches, c.unmatched).kind,
                  c.want);
}

TEST(RelinkPlanning, PathHelpers) {
    EXPECT_EQ(path_with_prefix_swap("/a/b/c.mov", "/a/b", "/x"), fs::path("/x/c.mov"));
    // Prefixes are compared by component, so /a/bb is no prefix of /a/b/c.mov. A path shorter than
    // the prefix gives no result either.
    EXPECT_EQ(path_with_prefix_swap("/a/b/c.mov", "/a/bb", "/x"), std::nullopt);
    EXPECT_EQ(path_with_prefix_swap("/a", "/a/b/c", "/x"), std::nullopt);
    EXPECT_EQ(longest_common_path_suffix_component_count("/a/b/c", "/x/b/c"), 2u);
    // The root counts as a component, which makes four for /a/b/c against itself.
    EXPECT_EQ(longest_common_path_suffix_component_count("/a/b/c", "/a/b/c"), 4u);
    // Suffix components are compared with case, unlike the lower-cased file name key below.
    EXPECT_EQ(longest_common_path_suffix_component_count("c", "/a/b/C"), 0u);
    EXPECT_EQ(relink_filename_key("/x/CLIP.Mov"), "clip.mov");
    EXPECT_EQ(relink_filename_key("/"), std::nullopt);
    // The component "a" sorts before "a.mov". Comparing the whole text would give the reverse,
    // because '.' sorts before '/'.
    EXPECT_TRUE(path_component_less("/disk/a/x.mov", "/disk/a.mov"));
}

// Anchor and replacement share the suffix show/clips/a.mov, which leaves the folder move from
// /old/media to /new/drive. Applied to b.mov it gives a path that exists, so b.mov matches. For
// d.mov the new path does not exist, and c.mov lies outside the old folder, so both stay
// unmatched. The anchor itself appears in neither list.
TEST(RelinkPlanning, SiblingPlanCarriesTheFolderMove) {
    const auto exists = [](const fs::path& p) { return p == "/new/drive/show/loops/b.mov"; };
    const paths missing{"/old/media/show/clips/a.mov", "/old/media/show/loops/b.mov",
                        "/elsewhere/c.mov", "/old/media/show/loops/d.mov"};
    auto plan = compute_sibling_relink_plan("/old/media/show/clips/a.mov",
                                            "/new/drive/show/clips/a.mov", missing, exists);
    ASSERT_EQ(plan.matches.size(), 1u);
    EXPECT_EQ(plan.matches[0].replacement_path, fs::path("/new/drive/show/loops/b.mov"));
    EXPECT_EQ(plan.unmatched, (paths{"/elsewhere/c.mov", "/old/media/show/loops/d.mov"}));
    // A picked file equal to the anchor swaps nothing.
    plan = compute_sibling_relink_plan("/old/a.mov", "/old/a.mov", missing, exists);
    EXPECT_TRUE(plan.matches.empty());
    EXPECT_EQ(plan.unmatched.size(), missing.size());
    // These are the paths to probe before planning, so d.mov is included although it will not
    // resolve. The anchor and c.mov yield no candidate.
    EXPECT_EQ(sibling_relink_candidate_paths("/old/media/show/clips/a.mov",
                                             "/new/drive/show/clips/a.mov", missing),
              (paths{"/new/drive/show/loops/b.mov", "/new/drive/show/loops/d.mov"}));
}

// ---- Folder scan ------------------------------------------------------------------------

class ScanFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep runs and tests from sharing a folder. Removing it
        // first clears what an interrupted run with the same name may have left.
        root = fs::temp_directory_path() /
               ("vantrel-scan-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }
    // The path must be relative, because joining an absolute one would replace the root and write
    // outside the test folder. The stream is a temporary, so the file is written and closed before
    // the path is returned.
    fs::path touch(const fs::path& rel) {
        const fs::path p = root / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
        return p;
    }
    fs::path root;
};

TEST_F(ScanFolder, WalksHiddenAndNestedFoldersSortedAndSurvivesLinkCycles) {
    const auto a = touch("b/.hidden/one.txt");
    const auto b = touch("a/x.mov");
    const auto c = touch("a.mov");
    fs::create_directory_symlink(root, root / "b" / "loop");      // back to the top
    fs::create_symlink(root / "nowhere", root / "dangling.mov");  // unreadable path
    auto walked = scan_files_recursively(root, {});
    ASSERT_TRUE(walked);
    // Component order puts a/x.mov before a.mov, and the hidden folder below b comes last. Each
    // file appears once despite the link back to the top.
    EXPECT_EQ(walked->files, (paths{b, c, a}));
    EXPECT_TRUE(walked->incomplete) << "the dangling link is skipped";

    // The list names b, which the walk finds too, and gone.mov twice, once with a trailing
    // separator. Paths equal by component share one map entry, so neither repeat adds to the
    // count.
    auto scan =
        prepare_missing_media_scan(root, {root / "gone.mov", b, root / "gone.mov/"}, FOLDER);
    EXPECT_EQ(scan.candidates.kind, RelinkCandidates::Kind::Files);
    EXPECT_EQ(scan.path_resolutions.size(), 4u) << "three files and one missing path, probed once";
    EXPECT_EQ(scan.path_resolutions.at(root / "gone.mov"), PathResolution::Missing);
}

// Reaching a bound still gives a successful result marked incomplete. Only a folder that cannot be
// opened makes the scan fail.
TEST_F(ScanFolder, BoundsAndFailures) {
    for (int i = 0; i < 5; ++i) touch("many/f" + std::to_string(i));
    touch("deep/1/2/3/leaf.mov");
    FolderWalkLimits few;
    few.max_entries = 3;
    auto walked = scan_files_recursively(root / "many", few);
    ASSERT_TRUE(walked);
    // The bound is on entries visited, so the test asks for at most three files and leaves open
    // which of the five they are.
    EXPECT_LE(walked->files.size(), 3u);
    EXPECT_TRUE(walked->incomplete);

    FolderWalkLimits shallow;
    // leaf.mov lies three folders below deep, out of reach at depth 2, so the walk ends with no
    // files but reports the cut.
    shallow.max_depth = 2;
    walked = scan_files_recursively(root / "deep", shallow);
    ASSERT_TRUE(walked);
    EXPECT_TRUE(walked->files.empty());
    EXPECT_TRUE(walked->incomplete);

    FolderWalkLimits cancelled;
    cancelled.cancelled = [] { return true; };
    walked = scan_files_recursively(root / "many", cancelled);
    ASSERT_TRUE(walked);
    EXPECT_TRUE(walked->files.empty());
    EXPECT_TRUE(walked->incomplete);

    auto scan = prepare_missing_media_scan(root / "absent", {root / "x.mov"}, FOLDER);
    EXPECT_EQ(scan.candidates.kind, RelinkCandidates::Kind::ScanFailed);
    EXPECT_EQ(scan.candidates.failure(), "No such file or directory");
    // A failed folder walk does not stop the probing of the paths passed in, so detection still
    // gets its answers.
    EXPECT_EQ(scan.path_resolutions.at(root / "x.mov"), PathResolution::Missing) << "still probed";

    const auto file = touch("single.mov");
    // When the scan root is a plain file, that file becomes the one candidate.
    scan = prepare_missing_media_scan(file, {}, FOLDER);
    EXPECT_EQ(scan.candidates.files(), paths{file});
}

// No folder is walked in this mode, hence NotScanned. The move from old to new is derived from the
// missing a.mov and the picked file, and it turns old/show/loops/b.mov into the sibling that gets
// probed. The media path list is empty, so both map entries come from the mode alone.
TEST_F(ScanFolder, ClipSlotModeProbesThePickedFileAndSiblingCandidates) {
    const auto picked = touch("new/show/clips/a.mov");
    const auto sibling = touch("new/show/loops/b.mov");
    MissingMediaScanMode mode{MissingMediaScanMode::Kind::ClipSlot,
                              {root / "old/show/clips/a.mov", root / "old/show/loops/b.mov"},
                              picked};
    auto scan = prepare_missing_media_scan(root / "new/show/clips", {}, mode);
    EXPECT_EQ(scan.candidates.kind, RelinkCandidates::Kind::NotScanned);
    EXPECT_EQ(scan.path_resolutions.at(picked), PathResolution::Exists);
    EXPECT_EQ(scan.path_resolutions.at(sibling), PathResolution::Exists);
}

// ---- Applying ---------------------------------------------------------------------------

TEST(RelinkApply, RewritesCellsAndSequencesOnce) {
    ClipScenes grid;
    auto& own = slot_at(grid, 0, 0);
    // The stored path matches nothing in the plan; the absolute reference alone makes this cell
    // known as /old/a.mov.
    own.set_layer_media_path_and_optional_reference(L0, "/stored/a.mov",
                                                    absolute_media_reference("/old/a.mov"));
    auto& shared = slot_at(grid, 0, 1);
    shared.set_shared_media_path_and_optional_reference("/old/a.mov", std::nullopt);
    auto& seq_slot = slot_at(grid, 1, 0);
    seq_slot.set_sequence_for_layer(L1,
                                    sequence_of({"/keep/first.mov", "/old/b.mov", "/old/b.mov"}));
    auto& shared_seq = slot_at(grid, 2, 0);
    shared_seq.set_shared_media_path_and_optional_reference("/old/a.mov", std::nullopt);
    // The shared cell now matches twice, by its own path and by its first clip, yet must count as
    // one rewrite. Only shared content with media can take a sequence here, since media_mut is
    // dereferenced unchecked.
    shared_seq.shared->media_mut()->sequence = sequence_of({"/old/a.mov", "/keep/x.mov"});

    const size_t n = apply_relink_plan_to_clip_scenes(
        grid, {{"/old/a.mov", "/new/a.mov"}, {"/old/b.mov", "/new/b.mov"}});
    // One for each of the four slots: the two b.mov clips in one sequence count once, as do the
    // path and sequence of the shared cell.
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(*own.materialized_media_path_for_layer(L0), fs::path("/new/a.mov"))
        << "known by its reference";
    EXPECT_EQ(*shared.shared_absolute_reference_or_path(), fs::path("/new/a.mov"));
    const auto clips = seq_slot.sequence_for_layer(L1)->clips();
    EXPECT_EQ(clips[0].path, fs::path("/keep/first.mov"));
    EXPECT_EQ(clips[2].path, fs::path("/new/b.mov"));
    // A layer with a sequence reports its first clip, which no match names, so it keeps its path.
    EXPECT_EQ(*seq_slot.materialized_media_path_for_layer(L1), fs::path("/keep/first.mov"));
    // The shared cell keeps its sequence, relinked, for every layer it serves.
    for (auto layer : {L0, L2}) {
        const auto s = shared_seq.sequence_for_layer(layer);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->clips()[0].path, fs::path("/new/a.mov"));
        EXPECT_EQ(s->clips()[1].path, fs::path("/keep/x.mov"));
    }
    // A layer without state and one with state but no content both pass, as neither holds a copy
    // that would hide the shared cell.
    EXPECT_FALSE(shared_seq.layer_state(L0) && shared_seq.layer_state(L0)->content)
        << "no layer took its own copy";
    // The first pass left no cell or clip under the old path, so applying a match again changes
    // nothing.
    EXPECT_EQ(apply_relink_plan_to_clip_scenes(grid, {{"/old/a.mov", "/new/a.mov"}}), 0u);
}

// The wording follows the counts: one gives "match" and "candidate", more give the plural. A zero
// ambiguous count and a complete scan leave out their bracketed notes.
TEST(RelinkTexts, ReviewAndNoMatchTexts) {
    EXPECT_EQ(
        pending_missing_media_relink_review_status("/media/new", 1, 1, 0, false),
        "Found 1 missing media match in /media/new; 1 missing remain \u2014 apply found matches?");
    EXPECT_EQ(pending_missing_media_relink_review_status("/media/new", 3, 2, 2, true),
              "Found 3 missing media matches in /media/new; 2 missing remain (2 ambiguous "
              "duplicate-basename "
              "candidates) (some folders could not be read, so this list may be incomplete) \u2014 "
              "apply found "
              "matches?");
    EXPECT_EQ(no_unambiguous_missing_media_matches_status("/media/new", 1, false),
              "No unambiguous missing media matches found in /media/new (1 ambiguous "
              "duplicate-basename candidate)");
    EXPECT_EQ(missing_media_relink_scan_pending_status("/m"),
              "Scanning /m for missing media\u2026");
    // The parent of /a.mov is the root, while a bare file name has an empty parent and so comes
    // back unchanged.
    EXPECT_EQ(parent_folder_or_self("/a.mov"), fs::path("/"));
    EXPECT_EQ(parent_folder_or_self("a.mov"), fs::path("a.mov"));
}

}  // namespace
}  // namespace vantrel::core::app
