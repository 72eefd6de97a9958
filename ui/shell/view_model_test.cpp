/*
 * Pins down what equality means for the view model's state records, since a copied state must
 * compare equal or an unchanged value would look like a change. Floats are checked at their bit
 * patterns, badge lists by element and length, and paths by components; layer titles are checked
 * at their bounds.
 */
#include "ui/shell/view_model.h"

#include <gtest/gtest.h>

#include <limits>

namespace vantrel::ui::shell {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

TEST(ViewModelRecords, FloatsCompareByBitPattern) {
    // An unchanged non-finite value is no difference, so the heal check settles.
    IcedCrossfaderState a;
    a.output_blur = NaN;
    IcedCrossfaderState b = a;
    // Ordinary comparison has NaN unequal to itself, so a plain float == would fail here.
    EXPECT_EQ(a, b);
    b.output_blur = 0.0f;
    EXPECT_NE(a, b);

    IcedDeckMixFxState m;
    m.look_pulses.beat[0] = NaN;
    m.looks[2] = std::numeric_limits<float>::infinity();
    EXPECT_EQ(m, IcedDeckMixFxState(m));
    IcedDeckMixFxState signed_zero = m;
    // Ordinary comparison calls -0.0f and 0.0f equal, but their sign bits differ.
    signed_zero.brightness = -0.0f;
    EXPECT_NE(m, signed_zero);

    IcedDeckTransportState t;
    t.scrub_position_seconds = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(t, IcedDeckTransportState(t));

    IcedPrototypeState p;
    p.deck_warps.resize(2);
    // The NaN sits in a point list inside a list of warps, so the bitwise rule has to reach
    // through nested containers.
    p.deck_warps[1].mesh.points = {{NaN, 0.5f}};
    p.top_bar.audio_analysis = AudioAnalysisFrame{NaN, 0, 0, 0, 0, 0};
    EXPECT_EQ(p, IcedPrototypeState(p));
}

TEST(ViewModelRecords, ListsAndBadgesCompareElementByElement) {
    IcedClipSlotState a;
    a.status_badges = {{ClipSlotStatusBadge::Tone::Info, "HAP"}, {ClipSlotStatusBadge::Tone::Good, "Ready"}};
    IcedClipSlotState b = a;
    EXPECT_EQ(a, b);
    b.status_badges[1].tone = ClipSlotStatusBadge::Tone::Warning;
    EXPECT_NE(a, b);
    b = a;
    b.status_badges.pop_back();
    EXPECT_NE(a, b);
}

TEST(ViewModelRecords, PathsCompareByComponents) {
    IcedMediaBrowserEntryState a;
    a.path = "/media/clips/a.mov";
    IcedMediaBrowserEntryState b = a;
    // The doubled slash changes the string but not the components.
    b.path = "/media//clips/a.mov";
    EXPECT_EQ(a, b);
    b.path = "/media/clips/b.mov";
    EXPECT_NE(a, b);
}

TEST(ViewModelRecords, LayerTitles) {
    EXPECT_EQ(layer_title(base::LayerIndex(0)), "Layer 1");
    EXPECT_EQ(layer_title(base::LayerIndex(3)), "Layer 4");
    // Indices 0 to 3 are numbered from one; 4 is the first to get the fallback title.
    EXPECT_EQ(layer_title(base::LayerIndex(4)), "Unknown Layer");
}

}  // namespace
}  // namespace vantrel::ui::shell
