/*
 * Checks the way from an OSC address and its arguments to an application action, in two halves.
 * The table cases call clock_message_from_osc and display_index directly and compare the whole
 * result, where an empty optional means refusal. The last test picks up where the table ends: it
 * scales a control value to its target's range, passes it through a trigger latch and builds the
 * action. No socket, queue or thread takes part.
 */
#include "core/osc/osc_address.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/midi/runtime_policy.h"

namespace vantrel::core::osc {
namespace {

using app::ControlTarget;
using K = ControlTarget::Kind;
using namespace clock_message;
using Msg = std::optional<OscClockMessage>;

TEST(OscAddressTable, AddressesAndArgumentsGiveTheirMessages) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const auto l = [](size_t n) { return base::LayerIndex(n); };
    struct Case {
        std::string address;
        std::vector<OscArg> args;
        Msg expected;
    };
    // Accepted arguments differ by address. Tempo takes a float, a double or either integer width,
    // ignores what follows the first argument and lets 500 through unvalidated. A control value
    // must be finite and within 0..1, and the crossfader refuses a second argument. Booleans
    // become 1 or 0 for triggers and switches such as clip, scene and blackout, but continuous
    // targets such as crossfader and bloom refuse them. Numbers in addresses count from one:
    // /control/clip/2/8 means layer index 1, slot index 7.
    const std::vector<Case> cases = {
        {"/tempo", {500.0f}, Tempo{500.0f}},
        {"/tempo", {int32_t(128), OscOtherArg{'s'}}, Tempo{128.0f}},
        {"/tempo", {double(90.5)}, Tempo{90.5f}},
        {"/tempo", {int64_t(140)}, Tempo{140.0f}},
        {"/tempo", {OscOtherArg{'s'}}, std::nullopt},
        {"/tempo", {}, std::nullopt},
        {"/beat", {OscOtherArg{'s'}, 1.0f}, Beat{}},
        {"/transport/play", {}, Transport{true}},
        {"/transport/stop", {}, Transport{false}},
        {"/control/crossfader", {0.25f}, Control{ControlTarget::crossfader(), 0.25f}},
        {"/control/crossfader", {true}, std::nullopt},
        {"/control/crossfader", {0.1f, 0.2f}, std::nullopt},
        {"/control/crossfader", {1.5f}, std::nullopt},
        {"/control/crossfader", {-0.01f}, std::nullopt},
        {"/control/crossfader", {nan}, std::nullopt},
        {"/control/crossfader", {inf}, std::nullopt},
        {"/control/crossfader", {OscOtherArg{'s'}}, std::nullopt},
        {"/control/crossfader/", {0.5f}, std::nullopt},
        {"/Control/crossfader", {0.5f}, std::nullopt},
        {"/control/layer/1/brightness",
         {0.5f},
         Control{ControlTarget::layer_target(K::LayerBrightness, l(0)), 0.5f}},
        {"/control/layer/4/rgb_split",
         {int32_t(1)},
         Control{ControlTarget::layer_target(K::LayerRgbSplit, l(3)), 1.0f}},
        {"/control/layer/01/opacity", {0.5f}, std::nullopt},
        {"/control/layer/5/opacity", {0.5f}, std::nullopt},
        {"/control/layer/1/sparkle", {0.5f}, std::nullopt},
        {"/control/layer/1", {0.5f}, std::nullopt},
        {"/control/clip/2/8", {true}, Control{ControlTarget::clip_slot_trigger(l(1), 7), 1.0f}},
        {"/control/clip/2/9", {true}, std::nullopt},
        {"/control/scene/2", {false}, Control{ControlTarget::clip_scene_trigger(1), 0.0f}},
        {"/control/scene/5", {1.0f}, std::nullopt},
        {"/control/output/blackout",
         {int32_t(1)},
         Control{ControlTarget::plain(K::OutputBlackout), 1.0f}},
        {"/control/output/freeze", {true}, Control{ControlTarget::plain(K::OutputFreeze), 1.0f}},
        {"/control/output/blur",
         {double(0.75)},
         Control{ControlTarget::plain(K::OutputBlur), 0.75f}},
        {"/control/output/bloom", {true}, std::nullopt},
        {"/control/sequence/go", {true}, Control{ControlTarget::plain(K::SequenceGo), 1.0f}},
        {"/control/", {0.5f}, std::nullopt},
    };
    // The NaN row expects no message, so the comparison never depends on NaN being equal to
    // itself.
    for (const auto& c : cases) {
        EXPECT_EQ(clock_message_from_osc({c.address, c.args}), c.expected) << c.address;
    }
}

TEST(OscAddressTable, DisplayIndexTakesOnlyPlainNumbersInRange) {
    // With a count of 4, "4" gives index 3 and "5" is out of range. The long row has more digits
    // than a 64-bit size_t can hold and must be refused, not wrapped into range.
    const std::vector<std::pair<std::string, std::optional<size_t>>> cases = {
        {"1", 0},
        {"4", 3},
        {"0", std::nullopt},
        {"01", std::nullopt},
        {"+1", std::nullopt},
        {"-1", std::nullopt},
        {" 1", std::nullopt},
        {"5", std::nullopt},
        {"", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(display_index(text, 4), expected) << text;
}

// What the tick makes of a received control: scaled, latched, then the action.
TEST(OscAddressTable, ControlsBecomeActionsThroughTheLatch) {
    // Shared by all act calls below, because the latch has to remember the previous value of a
    // trigger.
    midi::TriggerState triggers;
    auto act = [&](const ControlTarget& t, float v,
                   size_t layers) -> std::optional<app::AppAction> {
        // The same scaling as OscClock::control_event, repeated here so that the test needs no
        // running receiver.
        const auto [min, max] = t.range();
        auto ev = midi::mapped_target_event_after_latch(t, min + v * (max - min), layers, triggers);
        if (!ev) return std::nullopt;
        return midi::midi_target_action(ev->target, ev->value);
    };
    const auto bright = ControlTarget::layer_target(K::LayerBrightness, base::LayerIndex(0));
    // An input of 0.5 lands on the middle of the brightness range, which is 0.0.
    EXPECT_EQ(act(bright, 0.5f, 2),
              app::AppAction(app::action::SetLayerEffectParam{
                  base::LayerIndex(0),
                  app::LayerEffectParam::plain(app::LayerEffectParam::Kind::Brightness), 0.0f}));
    // Layer index 3 does not exist in a deck of two layers, so no action comes out.
    EXPECT_EQ(act(ControlTarget::layer_target(K::LayerOpacity, base::LayerIndex(3)), 0.5f, 2),
              std::nullopt);

    const auto scene = ControlTarget::clip_scene_trigger(1);
    const app::AppAction launch = app::action::TriggerClipScene{app::SceneIndex(1)};
    // A press fires once: the repeated 1.0 is still the same press, 0.0 releases without an
    // action, and the next 1.0 launches again.
    const std::vector<std::pair<float, std::optional<app::AppAction>>> presses = {
        {1.0f, launch}, {1.0f, std::nullopt}, {0.0f, std::nullopt}, {1.0f, launch}};
    for (const auto& [v, expected] : presses) EXPECT_EQ(act(scene, v, 2), expected);

    const auto blackout = ControlTarget::plain(K::OutputBlackout);
    int toggles = 0;
    // Two presses with a release between them give two toggles. The scene trigger above was left
    // pressed, which must not hold back the first one here.
    for (float v : {1.0f, 0.0f, 1.0f}) toggles += act(blackout, v, 2).has_value();
    EXPECT_EQ(toggles, 2);
}

}  // namespace
}  // namespace vantrel::core::osc
