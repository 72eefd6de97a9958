#include "ui/element/element.h"

#include <gtest/gtest.h>

namespace vantrel::ui::element {
namespace {

struct TestMsg {
    int n = 0;
};

Element sample_view(int launches, bool* lazy_built = nullptr) {
    return Column{
        .children = {Text{.content = "Deck"},
                     Container{.child = Button{.content = Text{.content = "Launch"}}.sends(
                                   TestMsg{launches}),
                               .id = "launch-box"},
                     Lazy{.key = 7,
                          .build =
                              [lazy_built] {
                                  if (lazy_built) *lazy_built = true;
                                  return Element(Text{.content = "inside lazy"});
                              }},
                     Responsive{.build =
                                    [](Size s) {
                                        return Element(
                                            Text{.content = s.width >= 1610 ? "wide" : "narrow"});
                                    }}},
        .spacing = 4};
}

TEST(ElementTree, ViewsAreQueriedAsPlainData) {
    bool built = false;
    Element tree = sample_view(3, &built);
    auto launch = find_button(tree, "Launch");
    ASSERT_TRUE(launch);
    ASSERT_TRUE(launch->on_press);
    ASSERT_TRUE(launch->on_press->holds<TestMsg>());
    EXPECT_EQ(launch->on_press->get<TestMsg>()->n, 3);
    EXPECT_FALSE(launch->on_press->holds<int>());
    EXPECT_FALSE(find_button(tree, "Stop"));

    auto box = find_by_id(tree, "launch-box");
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->as<Container>());

    // Lazy and responsive children are expanded by queries.
    EXPECT_EQ(texts(tree), (std::vector<std::string>{"Deck", "Launch", "inside lazy", "wide"}));
    EXPECT_TRUE(built);
    bool narrow = walk(
        tree,
        [](const Element& e) {
            auto* t = e.as<Text>();
            return t && t->content == "narrow";
        },
        Size{1609, 900});
    EXPECT_TRUE(narrow);
}

TEST(ElementTree, CopiesAreDeepAndKindsAreStable) {
    Element a = Container{.child = Text{.content = "one"}};
    Element b = a;
    auto& inner = *b.as<Container>()->child;
    inner.as<Text>()->content = "two";
    EXPECT_EQ(a.as<Container>()->child->as<Text>()->content, "one");
    EXPECT_EQ(a.kind(), kind_of<Container>());
    EXPECT_NE(kind_of<Row>(), kind_of<Column>());
    EXPECT_TRUE(Element().is_empty());
}

TEST(ElementTree, LengthsGiveStretchFactors) {
    struct Case {
        Length length;
        uint16_t portion;
        bool fills;
    } cases[] = {
        {shrink(), 0, false}, {fill(), 1, true}, {fill_portion(3), 3, true}, {fixed(24), 0, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.length.portion(), c.portion);
        EXPECT_EQ(c.length.fills(), c.fills);
    }
}

TEST(DisplayListPath, RoundedRectangleStaysInsideItsBox) {
    Path p;
    p.rounded_rectangle({10, 20, 100, 40}, 8);
    ASSERT_FALSE(p.empty());
    for (const auto& s : p.segments()) {
        int used = s.verb == Path::Verb::CubicTo ? 3 : s.verb == Path::Verb::Close ? 0 : 1;
        for (int i = 0; i < used; ++i) {
            EXPECT_GE(s.p[i].x, 10 - 1e-3);
            EXPECT_LE(s.p[i].x, 110 + 1e-3);
            EXPECT_GE(s.p[i].y, 20 - 1e-3);
            EXPECT_LE(s.p[i].y, 60 + 1e-3);
        }
    }
    Path mirrored = Path().move_to({100, 0}).transformed(0.5f, {1, 2}, true, 512);
    EXPECT_EQ(mirrored.segments()[0].p[0], (Point{207, 2}));
}

}  // namespace
}  // namespace vantrel::ui::element
