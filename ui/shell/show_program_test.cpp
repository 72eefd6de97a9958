/*
 * Drives a built shell through its actions and checks the layer mask that clip_fade_layers returns
 * for it. Each table row sets the clip-fade setting, may give layer 2 a sequence with a fade, and
 * may start that sequence. The mask has one bit for each layer, so 1u << 2 is layer 2 and 0x0f is
 * layers 0 to 3.
 */
#include "ui/shell/show_program.h"

#include <gtest/gtest.h>

#include <optional>

#include "ui/actions/action_routes_test_fixture.h"
#include "ui/shell/sequence_host.h"

namespace vantrel::ui::shell {
namespace {

using base::Duration;
using base::LayerIndex;
using core::app::ClipCellRef;
using core::app::SceneIndex;
using core::app::SlotIndex;
namespace action = core::app::action;

struct ClipFadeLayers : actions::testing::RouteFixture {};

// Which layers the compositor readies a fade for: all while the clip-fade
// setting is on, else those playing a sequence with a faded clip.
TEST_F(ClipFadeLayers, FollowTheFadeSettingAndEachPlayingSequencesFades) {
    struct Case {
        const char* name;
        float fade_setting;
        // Empty builds no sequence at all, while zero builds one whose fade has no length.
        std::optional<Duration> sequence_fade;  // layer 2 plays a sequence with this fade
        bool play = true;
        uint8_t layers;
    };
    const Case cases[] = {
        {"no fades", 0.0f, std::nullopt, true, 0},
        {"the fade setting", 0.5f, std::nullopt, true, 0x0f},
        {"a faded sequence", 0.0f, Duration::from_millis(500), true, 1u << 2},
        {"a sequence without fades", 0.0f, Duration::zero(), true, 0},
        {"a faded sequence not playing", 0.0f, Duration::from_millis(500), false, 0},
        {"both", 1.0f, Duration::from_millis(500), true, 0x0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh shell for each row keeps the setting and the sequence of one row out of the
        // next.
        shell = build({});
        send(action::SetClipFadeSeconds{c.fade_setting});
        if (c.sequence_fade) {
            const ClipCellRef cell{SceneIndex(0), SlotIndex(1)};
            put_clip(2, 1, "/show/a.png");
            shell->ui.media_lengths["/show/a.png"] = Duration::from_secs(4);
            send(action::CreateSequence{LayerIndex(2), cell});
            send(action::EditSequence{LayerIndex(2), cell,
                                      core::app::SequenceEditSetFade{0, *c.sequence_fade}});
            if (c.play) {
                send(action::PlaySequenceFrom{LayerIndex(2), cell, Duration::zero()});
                ShellSequenceHost host(*shell);
                // Carries out the play request; the assert after it ends the test if layer 2 has
                // no playback, as the mask would then prove nothing.
                shell->sequences.apply_sequence_requests(host, now);
                ASSERT_TRUE(shell->sequences.playback(LayerIndex(2)));
            }
        }
        EXPECT_EQ(int(clip_fade_layers(shell->model, shell->sequences)), int(c.layers));
    }
}

}  // namespace
}  // namespace vantrel::ui::shell
