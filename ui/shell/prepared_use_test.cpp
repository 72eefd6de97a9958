// "Use prepared" over a shell with scripted decoders: which requests start a
// verification, what an answer may still change when it comes back, and the
// status line each run leaves.

#include "ui/shell/prepared_use.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/app/media_reference.h"
#include "media/video/open/native_hap_services.h"
#include "ui/shell/shell_test_fixture.h"

namespace vantrel::ui::shell {
namespace {

using base::LayerIndex;
using core::app::ClipCellRef;
using core::app::SceneIndex;
using core::app::SlotIndex;
using media::prep::PreparedMediaFailure;
using media::prep::PreparedReceipt;
using std::filesystem::path;

const path CLIP = "/show/clip0.mp4";
const path OTHER = "/show/clip1.mp4";
// Two places in different scenes, one shared and one owned by a layer, so a request for the clip
// has to look beyond a single scene and a single kind of cell.
const ClipCellRef SHARED_CELL{SceneIndex(0), SlotIndex(0)};
const ClipCellRef LAYER_CELL{SceneIndex(2), SlotIndex(5)};

// For example, /show/clip0.mp4 becomes /show/prepared/clip0.hapq.mov.
path prepared_of(const path& source) {
    return source.parent_path() / "prepared" / (source.stem().string() + ".hapq.mov");
}

// Both stamps depend on len, so another len gives an unequal receipt for the same source and
// output: 1000 yields lengths 1000 and 2000, and 7 yields 7 and 14.
PreparedReceipt receipt_for(const path& source, uint64_t len = 1000) {
    PreparedReceipt r;
    r.source = source;
    r.output = prepared_of(source);
    r.preset = media::prep::MediaPrepPreset::HapQ;
    r.source_stamp = {len, 1, 0};
    r.output_stamp = {len * 2, 2, 0};
    return r;
}

struct PreparedUseTest : testing::ShellTest {
    std::unique_ptr<IcedShell> shell;

    // Runs before each test and is called again by tests that go through a table or need a second
    // start. It builds a new shell each time, so edits, job entries and a flight under way do not
    // carry over.
    void SetUp() override {
        // QuickTime outputs would otherwise wait for the renderer's word.
        media::video::open::NATIVE_HAP_RETAINED_RENDERER_SUPPORT.store(2);
        shell = build(show_with_clips(2));
        // The clip in a shared cell, and in layer 2's own cell of another scene.
        auto* shared = shell->ui.clip_scenes.slot_mut(SHARED_CELL);
        shared->set_shared_media_path_and_reference(CLIP,
                                                    core::app::absolute_media_reference(CLIP));
        auto* own = shell->ui.clip_scenes.slot_mut(LAYER_CELL);
        own->ensure_layer_capacity(LayerIndex(2));
        own->set_layer_media_path_and_reference(LayerIndex(2), CLIP,
                                                core::app::absolute_media_reference(CLIP));
        // Only CLIP is prepared here, which leaves OTHER as a source without a prepared record
        // until a test prepares it.
        prepare(CLIP);
    }
    // A second call for the same source puts in a new entry with an equal receipt. One case below
    // relies on this to show that an entry can count as changed although its receipt did not.
    void prepare(const path& source) {
        shell->ui.prep_jobs.insert(source, {.kind = values::MediaPrepJobState::Kind::Prepared,
                                            .output = prepared_of(source),
                                            .receipt = receipt_for(source)});
    }
    const std::optional<std::string>& status() const { return shell->ui.browser.status(); }
    // Empty both for a missing slot and for a slot without media for the layer. The path is copied
    // out, so the result does not depend on later edits to the slot.
    std::optional<path> cell_path(ClipCellRef cell, LayerIndex layer) const {
        const auto* slot = shell->ui.clip_scenes.slot(cell);
        const auto* p = slot ? slot->materialized_media_path_for_layer(layer) : nullptr;
        return p ? std::optional(*p) : std::nullopt;
    }
    // Every check confirmed.
    static std::vector<media::prep::PreparedMediaVerification> confirmed(
        const PreparedMediaRequest& r) {
        // Keeps the order of the checks, which complete needs to pair each result with its use.
        std::vector<media::prep::PreparedMediaVerification> out;
        for (const auto& c : r.checks) out.push_back({c, std::nullopt});
        return out;
    }
    const runtime::LayerRuntimeState& layer(size_t i) {
        return *shell->standalone->layer_state(LayerIndex(i));
    }
};

TEST_F(PreparedUseTest, AdmissionStartsOneVerificationAtATime) {
    struct Case {
        const char* name;
        std::function<void(PreparedUseTest&)> arrange;
        std::vector<path> sources;
        std::optional<std::string> status;  // none: left as it was
        size_t checks;                      // 0: no request
    };
    // Sixty-four copies of one path are the longest list admitted and still come down to one
    // check. One more copy is refused, although it would not add a check.
    const std::vector<path> sixty_four(64, CLIP);
    std::vector<path> sixty_five(65, CLIP);
    const Case cases[] = {
        {"a prepared source", {}, {CLIP}, "Verifying prepared media\u2026", 1},
        {"a repeated source is checked once, counted as given",
         {},
         sixty_four,
         "Verifying prepared media\u2026",
         1},
        {"more than 64 sources",
         {},
         sixty_five,
         "Use prepared refused: select at most 64 clips at once",
         0},
        {"a source that is not prepared", {}, {OTHER}, std::nullopt, 0},
        {"a source whose output went missing",
         [](PreparedUseTest& t) {
             // The entry is still there and has its receipt, but its kind is not Prepared, so no
             // record is captured and admit returns without a word.
             t.shell->ui.prep_jobs.insert(CLIP,
                                          {.kind = values::MediaPrepJobState::Kind::MissingOutput,
                                           .receipt = receipt_for(CLIP)});
         },
         {CLIP},
         std::nullopt,
         0},
        {"live output",
         [](PreparedUseTest& t) { t.shell->ui.output.enabled = true; },
         {CLIP},
         "Use prepared skipped: stop live output before changing clip cells",
         0},
        {"a verification under way",
         [](PreparedUseTest& t) { ASSERT_TRUE(t.shell->prepared_use.admit(*t.shell, {CLIP})); },
         {CLIP},
         "Use prepared busy: wait for the current verification to finish",
         0},
        {"identities used up",
         [](PreparedUseTest& t) { t.shell->prepared_use.set_counter(UINT64_MAX); },
         {CLIP},
         "Use prepared unavailable: verification identity exhausted; restart Vantrel",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A case that is admitted leaves its flight open, which would make the next case busy on
        // the same shell.
        SetUp();
        if (c.arrange) c.arrange(*this);
        // Clears what arrange may have written, such as the verifying line of a first admit. The
        // status compared below then comes from the tested call, and an empty one means that it
        // wrote nothing.
        shell->ui.browser.dismiss_notice();
        auto request = shell->prepared_use.admit(*shell, c.sources);
        EXPECT_EQ(status(), c.status);
        ASSERT_EQ(request.has_value(), c.checks > 0);
        if (request) {
            EXPECT_EQ(request->checks.size(), c.checks);
            EXPECT_EQ(request->checks[0], (PreparedMediaCheck{CLIP, receipt_for(CLIP)}));
            EXPECT_TRUE(shell->prepared_use.busy());
        }
    }
}

// Follows one source along the whole path: admission, a confirming answer, the edited cells and
// then the switch given to the standalone runtime.
TEST_F(PreparedUseTest, AConfirmedFileRepointsEveryCellAndSwitchesTheLayerShowingIt) {
    auto request = shell->prepared_use.admit(*shell, {CLIP});
    ASSERT_TRUE(request);
    auto outcome = shell->prepared_use.complete(*shell, request->id, confirmed(*request));
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(shell->prepared_use.busy());
    // Counts cells and not the layers they play on. The shared cell adds one here although it
    // gives four replacements below, and layer 2's own cell adds the other.
    EXPECT_EQ(outcome->cells, 2u);
    // Read through layer 3, which was given no media of its own, so the path seen is the shared
    // one.
    EXPECT_EQ(cell_path(SHARED_CELL, LayerIndex(3)), prepared_of(CLIP));
    EXPECT_EQ(cell_path(LAYER_CELL, LayerIndex(2)), prepared_of(CLIP));
    // The shared cell plays on every layer without a cell of its own there.
    std::vector<size_t> shared_layers;
    for (const auto& r : outcome->replacements)
        if (r.cell == SHARED_CELL) shared_layers.push_back(r.layer->get());
    EXPECT_EQ(shared_layers, (std::vector<size_t>{0, 1, 2, 3}));
    // Layer 0 plays the source (not from a cell); layer 1 plays another clip.
    ASSERT_EQ(outcome->switches.size(), 1u);
    EXPECT_EQ(outcome->switches[0].layer, LayerIndex(0));
    EXPECT_EQ(outcome->switches[0].prepared_path, prepared_of(CLIP));
    EXPECT_FALSE(outcome->switches[0].cell);
    EXPECT_EQ(status(), "Repointed 2 cells and 1 layer to clip0.hapq.mov");

    // complete only returns the switches. Applying them is the caller's part, which the test does
    // by hand here.
    shell->standalone->switch_layer_to_prepared(outcome->switches[0], shell->model, shell->ui);
    ASSERT_TRUE(layer(0).pending_open);
    EXPECT_EQ(layer(0).pending_open->path, prepared_of(CLIP));
    EXPECT_EQ(layer(0).pending_open->kind.kind, runtime::MediaOpenKind::Kind::PreparedReplacement);
    // A second switch finds the open on its way and leaves it.
    const uint64_t id = layer(0).pending_open->request_id;
    shell->standalone->switch_layer_to_prepared(outcome->switches[0], shell->model, shell->ui);
    // An unchanged id means that no new open replaced the first.
    EXPECT_EQ(layer(0).pending_open->request_id, id);
}

// meanwhile runs between admit and complete, standing for the time the worker is away. In each
// case the cells keep their media and no layer switches, and the table adds which reason is shown
// and what becomes of the job entry.
TEST_F(PreparedUseTest, AnAnswerIsCheckedAgainstWhatChangedWhileItWasAway) {
    struct Case {
        const char* name;
        // None means that the worker confirmed the file, so the refusal has to come from what
        // complete checks itself.
        std::optional<PreparedMediaFailure> failure;
        std::function<void(PreparedUseTest&)> meanwhile;
        std::string refusal;
        // Becomes MissingOutput only where the worker reports the output gone and the entry is
        // still the one captured at admission. An entry prepared again in the meantime stays
        // Prepared.
        values::MediaPrepJobState::Kind entry_after;
    };
    using K = values::MediaPrepJobState::Kind;
    const Case cases[] = {
        {"the output is gone",
         PreparedMediaFailure::missing(),
         {},
         "the prepared output is missing; retry preparation",
         K::MissingOutput},
        {"the output is gone but the entry was prepared again", PreparedMediaFailure::missing(),
         [](PreparedUseTest& t) { t.prepare(CLIP); },
         "the preparation state changed during verification; refresh its status and try again",
         K::Prepared},
        {"the receipt no longer verifies",
         PreparedMediaFailure::text("source changed: size differs"),
         {},
         "source changed: size differs",
         K::Prepared},
        {"the entry holds another receipt now", std::nullopt,
         [](PreparedUseTest& t) {
             // The length of 7 gives other stamps than the 1000 used at admission, so the
             // confirmed receipt is no longer the one in the entry.
             t.shell->ui.prep_jobs.insert(CLIP,
                                          {.kind = K::Prepared, .receipt = receipt_for(CLIP, 7)});
         },
         "the prepared receipt changed during verification", K::Prepared},
        {"a cell got new media", std::nullopt,
         [](PreparedUseTest& t) {
             // The path set here is the one the cell already had. The refusal comes from the media
             // being a new object, not from a different file.
             t.shell->ui.clip_scenes.slot_mut(LAYER_CELL)
                 ->set_layer_media_path_and_reference(LayerIndex(2), CLIP,
                                                      core::app::absolute_media_reference(CLIP));
         },
         "clip cells changed during verification; use prepared again", K::Prepared},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto request = shell->prepared_use.admit(*shell, {CLIP});
        ASSERT_TRUE(request);
        if (c.meanwhile) c.meanwhile(*this);
        auto outcome =
            shell->prepared_use.complete(*shell, request->id, {{request->checks[0], c.failure}});
        // A refused use still ends in an outcome, just with nothing in it. No outcome at all would
        // mean that the id had no flight or that the flight was revoked.
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->cells, 0u);
        EXPECT_TRUE(outcome->switches.empty());
        EXPECT_EQ(cell_path(SHARED_CELL, LayerIndex(3)), CLIP) << "no cell changes";
        EXPECT_EQ(status(), "Use prepared refused for clip0.mp4: " + c.refusal);
        EXPECT_EQ(shell->ui.prep_jobs.get(CLIP)->kind, c.entry_after);
    }
}

// Runs on a single shell from start to finish, so each new admit also shows whether the step
// before it released the flight or still holds it.
TEST_F(PreparedUseTest, AnswersNobodyWaitsForChangeNothing) {
    auto request = shell->prepared_use.admit(*shell, {CLIP});
    ASSERT_TRUE(request);
    // Another identity: ignored, the flight stays.
    EXPECT_FALSE(shell->prepared_use.complete(*shell, request->id + 1, confirmed(*request)));
    EXPECT_TRUE(shell->prepared_use.busy());
    // Answers that do not pair with the checks end the flight and change nothing.
    auto outcome = shell->prepared_use.complete(*shell, request->id, {});
    // An empty result list has size 0 against one check, so the answer is refused before any
    // result is looked at. The outcome is present because the id did match.
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->cells, 0u);
    EXPECT_EQ(status(), "Use prepared refused: verification results did not match the request");
    EXPECT_FALSE(shell->prepared_use.busy());

    // A show opened meanwhile: the answer is dropped without a word, and
    // requests stay busy until it came.
    request = shell->prepared_use.admit(*shell, {CLIP});
    ASSERT_TRUE(request);
    shell->prepared_use.revoke();
    // Revoking drops the work but not the flight, so this request is turned away and writes the
    // busy notice.
    EXPECT_FALSE(shell->prepared_use.admit(*shell, {CLIP}));
    // Removes that notice, so that an empty status afterwards shows that complete itself reported
    // nothing.
    shell->ui.browser.dismiss_notice();
    EXPECT_FALSE(shell->prepared_use.complete(*shell, request->id, confirmed(*request)));
    EXPECT_FALSE(status());
    EXPECT_EQ(cell_path(SHARED_CELL, LayerIndex(3)), CLIP);

    // Output went live meanwhile: nothing is edited, and a new request can follow once it stops.
    request = shell->prepared_use.admit(*shell, {CLIP});
    ASSERT_TRUE(request);
    // Set between admit and complete, since admit would have refused the request with output
    // already on.
    shell->ui.output.enabled = true;
    outcome = shell->prepared_use.complete(*shell, request->id, confirmed(*request));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->cells, 0u);
    EXPECT_EQ(status(), "Use prepared skipped: stop live output before changing clip cells");
    // The refused answer had already ended its flight, so stopping the output is all the next
    // request needs.
    shell->ui.output.enabled = false;
    EXPECT_TRUE(shell->prepared_use.admit(*shell, {CLIP}));
}

TEST_F(PreparedUseTest, SeveralSourcesSumUpInOneLine) {
    // A second prepared source that only a refused check names, and a third
    // that nothing uses or shows.
    prepare(OTHER);
    const path idle = "/show/idle.mp4";
    prepare(idle);
    auto request = shell->prepared_use.admit(*shell, {CLIP, OTHER, idle});
    ASSERT_TRUE(request);
    // The idle clip gets a check of its own although no cell uses it, because a layer might be
    // showing it.
    ASSERT_EQ(request->checks.size(), 3u);
    std::vector<media::prep::PreparedMediaVerification> results = confirmed(*request);
    // Index 1 belongs to OTHER, as the checks keep the order in which the sources were given.
    results[1].failure = PreparedMediaFailure::text("receipt is damaged");
    ASSERT_TRUE(shell->prepared_use.complete(*shell, request->id, results));
    // Of the three uses, CLIP is repointed and OTHER refused. The idle clip changed nothing and is
    // left out, so the line speaks of one prepared clip and one refusal.
    EXPECT_EQ(status(),
              "Repointed 2 cells and 1 layer across 1 prepared clip; 1 refused, see the log");

    // Starts over with a new shell, because the run above moved the cells away from CLIP and a
    // second request would no longer find them.
    SetUp();
    prepare(OTHER);
    request = shell->prepared_use.admit(*shell, {CLIP, OTHER});
    ASSERT_TRUE(request);
    results = confirmed(*request);
    results[0].failure = PreparedMediaFailure::missing();
    results[1].failure = PreparedMediaFailure::text("receipt is damaged");
    ASSERT_TRUE(shell->prepared_use.complete(*shell, request->id, results));
    // With nothing repointed the line leads with the refusals. It quotes only the first one, here
    // clip0 with its missing output, and leaves the reason for the second to the log.
    EXPECT_EQ(status(),
              "Use prepared: 2 clips refused; clip0.mp4: the prepared output is missing; retry "
              "preparation; "
              "see the log");
}

// The rows with a zero show that a zero count is dropped from the phrase when the other count is
// not zero. The mixed rows show that each noun takes its plural from its own count.
TEST(UsePreparedCountsPhrase, PluralOnlyWhenNotOne) {
    const struct {
        uint32_t cells, layers;
        const char* phrase;
    } cases[] = {{1, 0, "1 cell"},
                 {2, 0, "2 cells"},
                 {0, 1, "1 layer"},
                 {0, 3, "3 layers"},
                 {1, 1, "1 cell and 1 layer"},
                 {2, 2, "2 cells and 2 layers"}};
    for (const auto& c : cases) EXPECT_EQ(use_prepared_counts_phrase(c.cells, c.layers), c.phrase);
}

}  // namespace
}  // namespace vantrel::ui::shell
