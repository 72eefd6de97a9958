// Every kit look realised and painted, grabbed to kit-gallery.png, with pixels
// sampled against the palette.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>

#include "ui/kit/icons.h"
#include "ui/kit/palette.h"
#include "ui/kit/slider_row.h"
#include "ui/kit/widgets.h"
#include "ui/qt/kit_paint.h"
#include "ui/qt/view_host.h"

namespace vantrel::ui::qt {
namespace {

using namespace element;
using namespace kit::palette;
using kit::BadgeTone;
using kit::ButtonKind;

// Indexed by the enum's value, so the order has to match ButtonKind and there must be a name for
// each of the BUTTON_KIND_COUNT kinds. The state and tone names below depend on their enums in the
// same way.
constexpr const char* KIND_NAMES[] = {"Raised",     "Standard",      "Outlined",
                                      "Ghost",      "QuietGhost",    "Accent",
                                      "AccentText", "AccentOutline", "Danger"};
constexpr const char* STATE_NAMES[] = {"active", "hovered", "pressed", "disabled"};
constexpr const char* TONE_NAMES[] = {"Muted", "Neutral", "Accent", "Violet", "Danger"};

struct Msg {};

// The ids tie the page to the checks: gallery() names its containers with these helpers and the
// tests find them again by the same numbers.
std::string button_id(int k, int s) {
    return "btn-" + std::to_string(k) + "-" + std::to_string(s);
}
std::string chip_id(int t, bool filled) {
    return "chip-" + std::to_string(t) + (filled ? "-f" : "-o");
}

Element gallery() {
    // One row of four states per button kind, then chips, sliders, icons and cards. Whatever is
    // sampled later sits under an id, so rows can move on the page without any test changing its
    // coordinates.
    Column page{.spacing = 8, .padding = Padding(16), .width = fill()};
    for (int k = 0; k < kit::BUTTON_KIND_COUNT; ++k) {
        Row row{.spacing = 8, .align_y = Align::Center};
        row.children.push_back(
            Container{.child = kit::control_label(KIND_NAMES[k]), .width = fixed(100)});
        for (int s = 0; s < 4; ++s) {
            auto status = static_cast<ButtonStatus>(s);
            Button b = kit::action_button(STATE_NAMES[s]).sends(Msg{});
            // Held in one state, so the painter shows that state's look at rest.
            b.style = [k, status](ButtonStatus) {
                return kit::button_style(static_cast<ButtonKind>(k), status);
            };
            row.children.push_back(Container{.child = std::move(b), .id = button_id(k, s)});
        }
        page.children.push_back(std::move(row));
    }
    Row chips{.spacing = 8};
    for (int t = 0; t < 5; ++t) {
        for (bool filled : {false, true}) {
            chips.children.push_back(Container{
                .child =
                    kit::chip(TONE_NAMES[t], static_cast<BadgeTone>(t), FontKind::Default, filled),
                .id = chip_id(t, filled)});
        }
    }
    page.children.push_back(std::move(chips));
    auto readout = [](float v) {
        return std::to_string(static_cast<int>(std::lround(v * 100))) + "%";
    };
    auto sink = [](float) { return Message(Msg{}); };
    page.children.push_back(Container{.child = kit::SliderRow::make("At default", 0, 1, 1)
                                                   .default_value(1)
                                                   .readout(readout)
                                                   .view(sink),
                                      .id = "slider-default",
                                      .width = fixed(480)});
    page.children.push_back(Container{.child = kit::SliderRow::make("Off default", 0, 1, 0.3f)
                                                   .default_value(1)
                                                   .readout(readout)
                                                   .view(sink),
                                      .id = "slider-off",
                                      .width = fixed(480)});
    page.children.push_back(
        Container{.child = kit::SliderRow::make("Origin", -1, 1, -0.5f).readout(readout).view(sink),
                  .id = "slider-origin",
                  .width = fixed(480)});
    Row icons{.spacing = 12};
    const IconKind kinds[] = {IconKind::Loop,  IconKind::Play,     IconKind::Pause,
                              IconKind::Reset, IconKind::MoveLeft, IconKind::MoveRight};
    for (IconKind i : kinds)
        icons.children.push_back(
            kit::embedded_svg_icon(i, "icon-" + std::to_string(int(i)), ACCENT, 32));
    page.children.push_back(std::move(icons));
    Row cards{.spacing = 12};
    cards.children.push_back(
        Container{.child = kit::tooltip_card("Tooltip card"), .id = "tooltip"});
    cards.children.push_back(
        Container{.child = kit::badge("Dragging", BadgeTone::Accent), .id = "badge"});
    cards.children.push_back(
        Container{.child = kit::metric_badge("60.0 fps", BadgeTone::Accent), .id = "metric"});
    cards.children.push_back(
        Container{.child = kit::dialog_frame("Dialog", kit::control_label("Body"), {fixed(220)},
                                             kit::DialogClose{Msg{}}, std::nullopt),
                  .id = "dialog"});
    page.children.push_back(std::move(cards));
    return page;
}

// `top` painted over `under`, as 8-bit channels.
QColor over(Color top, QColor under) {
    // Ordinary alpha blending on an opaque background, rounded once at the end. White at 0.16 over
    // a channel of 20 gives 40.8 + 16.8 = 57.6, so 58.
    auto ch = [&](float t, int u) {
        return static_cast<int>(std::lround(t * 255 * top.a + u * (1 - top.a)));
    };
    return QColor(ch(top.r, under.red()), ch(top.g, under.green()), ch(top.b, under.blue()));
}

::testing::AssertionResult near(QColor got, QColor want, int tolerance = 2) {
    // Each channel is judged by itself: with the default tolerance, 102 passes for 100 and 103
    // does not. The slack absorbs the rounding differences between the painter's blending and
    // over().
    if (std::abs(got.red() - want.red()) <= tolerance &&
        std::abs(got.green() - want.green()) <= tolerance &&
        std::abs(got.blue() - want.blue()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got " << got.name().toStdString() << " want " << want.name().toStdString();
}

// The page is laid out and painted once for the whole suite, and the tests only read the resulting
// picture. A test that changed the host would not see its change in `shot_`.
class KitGallery : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        use_kit_fonts();
        dispatcher_ = new Dispatcher;
        host_ = new ViewHost(*dispatcher_);
        host_->resize(1000, 760);
        host_->show_tree(gallery());
        host_->show();
        // Pending layout work has to be finished before the grab; the picture and the rectangles
        // read later must describe the same arrangement.
        QApplication::processEvents();
        // RGB32 has no alpha, so samples compare as plain opaque colours. Widget coordinates are
        // used directly as pixel positions, which holds at a device pixel ratio of 1.
        shot_ = new QImage(host_->grab().toImage().convertToFormat(QImage::Format_RGB32));
        shot_->save(QDir(VANTREL_BINARY_DIR).filePath("kit-gallery.png"), "PNG");
    }
    static void TearDownTestSuite() {
        // The host goes before the dispatcher it was built on.
        delete shot_;
        delete host_;
        delete dispatcher_;
    }
    static QRect rect_of(const std::string& id) {
        QWidget* w = host_->find(id);
        EXPECT_TRUE(w) << id;
        // A missing id is reported as a failure and yields an empty rectangle instead of a null
        // dereference. ASSERT cannot be used here, as it only works in functions that return void.
        if (!w) return {};
        return QRect(w->mapTo(host_, QPoint(0, 0)), w->size());
    }
    static QColor at(QPoint p) { return QColor(shot_->pixel(p)); }
    static inline Dispatcher* dispatcher_ = nullptr;
    static inline ViewHost* host_ = nullptr;
    static inline QImage* shot_ = nullptr;
};

const QColor BASE_8 = to_qcolor(BASE).toRgb();

TEST_F(KitGallery, ButtonsPaintEveryKindAndState) {
    ASSERT_FALSE(shot_->isNull());
    for (int k = 0; k < kit::BUTTON_KIND_COUNT; ++k) {
        for (int s = 0; s < 4; ++s) {
            SCOPED_TRACE(std::string(KIND_NAMES[k]) + " " + STATE_NAMES[s]);
            ButtonAppearance a =
                kit::button_style(static_cast<ButtonKind>(k), static_cast<ButtonStatus>(s));
            QRect r = rect_of(button_id(k, s));
            ASSERT_GT(r.width(), 20);
            // A kind without a background counts as fully transparent, which makes the expected
            // fill the page colour itself.
            QColor fill = over(a.background.value_or(Color::transparent()), BASE_8);
            // Three pixels in from the left, at half height: past the border, clear of the rounded
            // corners and before the caption.
            EXPECT_TRUE(near(at({r.left() + 3, r.center().y()}), fill));
            // The border is blended over the button's own fill and not over the page, so the fill
            // has to be worked out first. Without a border the outermost pixels show the fill.
            QColor edge = a.border.width > 0 ? over(a.border.color, fill) : fill;
            EXPECT_TRUE(near(at({r.left(), r.center().y()}), edge));
            EXPECT_TRUE(near(at({r.center().x(), r.top()}), edge));
        }
    }
}

TEST_F(KitGallery, ChipsUseToneTintOrBaseWhenFilled) {
    for (int t = 0; t < 5; ++t) {
        for (bool filled : {false, true}) {
            SCOPED_TRACE(chip_id(t, filled));
            QRect r = rect_of(chip_id(t, filled));
            // The tint is blended at 0.16 over the page, while a filled chip is expected in the
            // base colour.
            Color bg = filled ? BASE : kit::tone_tint(static_cast<BadgeTone>(t)).with_alpha(0.16f);
            EXPECT_TRUE(near(at({r.left() + 3, r.center().y()}), over(bg, BASE_8)));
        }
    }
}

TEST_F(KitGallery, SliderRailsDimOnDefaultAndOriginFillRunsToTheValue) {
    auto rail_point = [](QRect row, float fraction) {
        // The slider sits between the 110 px caption and the 52 px readout, 8 px apart.
        int left = row.left() + 110 + 8, right = row.right() - 52 - 8;
        // The usable rail is inset by `r` at both ends, so fraction 0 falls 6 px inside it. For a
        // 480 px row starting at x = 0, left is 118 and right is 419; fraction 0.5 then gives 118
        // + 6 + 145 = 269.
        int r = 6;
        return QPoint(left + r + int(std::lround(fraction * (right - left - 2 * r))),
                      row.center().y());
    };
    QRect dflt = rect_of("slider-default"), off = rect_of("slider-off"),
          origin = rect_of("slider-origin");
    // The value equals the default of 1, so the midpoint lies within the filled part and shows the
    // dim colour instead of the accent.
    EXPECT_TRUE(near(at(rail_point(dflt, 0.5f)), over(STRONG_HAIRLINE, BASE_8)));
    // At 0.3 the fill ends before a third of the rail: 0.1 lies inside it and 0.8 well beyond it.
    EXPECT_TRUE(near(at(rail_point(off, 0.1f)), to_qcolor(ACCENT)));
    EXPECT_TRUE(near(at(rail_point(off, 0.8f)), BASE_8));
    // -1..1 at -0.5 fills from the quarter point to the middle.
    EXPECT_TRUE(near(at(rail_point(origin, 0.40f)), to_qcolor(ACCENT), 3));
    // Empty on the left too, which shows that the fill starts at the origin and not at the
    // slider's minimum.
    EXPECT_TRUE(near(at(rail_point(origin, 0.10f)), BASE_8, 3));
    EXPECT_TRUE(near(at(rail_point(origin, 0.70f)), BASE_8, 3));
}

TEST_F(KitGallery, IconsAreDrawnInTheirTint) {
    struct Case {
        IconKind kind;
        // Points come in pairs for Pause, Loop and MoveRight, one inked and one empty, so a solid
        // square in the right tint would not pass.
        QPoint at;  // in the 32 px icon
        bool inked;
    } cases[] = {
        {IconKind::Pause, {9, 16}, true},
        {IconKind::Pause, {16, 16}, false},  // between the bars
        {IconKind::Play, {16, 16}, true},
        {IconKind::Loop, {16, 16}, false},  // the loop is open inside
        {IconKind::Loop, {6, 9}, true},
        {IconKind::MoveRight, {16, 16}, false},
        {IconKind::MoveRight, {22, 16}, true},
    };
    for (const Case& c : cases) {
        QRect r = rect_of("icon-" + std::to_string(int(c.kind)));
        // The sample points are only meaningful at this size; an icon scaled otherwise would be
        // read in the wrong places.
        ASSERT_EQ(r.size(), QSize(32, 32));
        QColor got = at(r.topLeft() + c.at);
        EXPECT_TRUE(near(got, c.inked ? to_qcolor(ACCENT) : BASE_8, 6))
            << int(c.kind) << " at " << c.at.x() << "," << c.at.y();
    }
}

TEST_F(KitGallery, CardsAndDialogFrame) {
    QRect tip = rect_of("tooltip"), dialog = rect_of("dialog"), badge = rect_of("badge");
    EXPECT_TRUE(near(at({tip.left() + 3, tip.center().y()}), to_qcolor(RAISED)));
    // The hairline is translucent and lies on the card, so it is blended over the raised colour
    // and not over the page.
    EXPECT_TRUE(near(at({tip.left(), tip.center().y()}), over(HAIRLINE, to_qcolor(RAISED))));
    EXPECT_TRUE(near(at({dialog.left() + 4, dialog.center().y()}), to_qcolor(RAISED)));
    EXPECT_TRUE(
        near(at({badge.left() + 3, badge.center().y()}), over(ACCENT.with_alpha(0.16f), BASE_8)));
}

}  // namespace
}  // namespace vantrel::ui::qt
