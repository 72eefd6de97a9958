#include "ui/kit/mapping_gesture.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel::ui::kit {
namespace {

using element::EventKind;
using element::MappingGestureSurface;

// Content messages are numbers; an even one edits the mapping and comes out
// as "e<n>", an odd one passes as "<n>"; the run's end is "end".
MappingGestureSurface surface(uint64_t id = 1) {
    return MappingGestureSurface{.gesture_id = id,
                                 .rewrite = [](const Message& m) -> std::optional<Message> {
                                     const int* n = m.get<int>();
                                     if (!n || *n % 2 != 0) return std::nullopt;
                                     return Message(std::string("e") + std::to_string(*n));
                                 },
                                 .on_end = Message(std::string("end"))};
}

struct Step {
    EventKind kind;
    std::vector<int> content;
    bool inside = true;
    uint64_t finger = 0;
    uint64_t rebuilt_id = 1;  // the id of the view this event reaches
};

std::string run(const std::vector<Step>& steps) {
    MappingGestureHold hold;
    hold.reconcile(1);
    std::string out;
    for (const auto& s : steps) {
        const auto g = surface(s.rebuilt_id);
        hold.reconcile(g.gesture_id);
        std::vector<Message> content(s.content.begin(), s.content.end());
        for (const Message& m : hold.handle(element::InputEvent{.kind = s.kind, .finger = s.finger},
                                            s.inside, std::move(content), g)) {
            if (!out.empty()) out += ' ';
            out += m.get<std::string>() ? *m.get<std::string>() : std::to_string(*m.get<int>());
        }
    }
    return out;
}

TEST(MappingGestureHold, OneDragIsOneRunBetweenEnds) {
    using K = EventKind;
    const struct {
        const char* name;
        std::vector<Step> steps;
        std::string published;
    } cases[] = {
        {"a drag",
         {{K::MousePressed, {2}}, {K::MouseMoved, {4}}, {K::MouseMoved, {6}}, {K::MouseReleased}},
         "end e2 e4 e6 end"},
        {"two drags are two runs",
         {{K::MousePressed, {2}},
          {K::MouseReleased},
          {K::MousePressed, {}},
          {K::MouseMoved, {4}},
          {K::MouseReleased, {6}}},
         "end e2 end end e4 e6 end"},
        {"a press and release without an edit say nothing",
         {{K::MousePressed}, {K::MouseMoved}, {K::MouseReleased}},
         ""},
        {"other messages pass in order",
         {{K::MousePressed, {1, 2, 3}}, {K::MouseReleased}},
         "1 end e2 3 end"},
        {"an edit with nothing held passes as it is", {{K::MouseMoved, {2}}}, "2"},
        {"a press outside holds nothing",
         {{K::MousePressed, {}, false}, {K::MouseMoved, {2}}, {K::MouseReleased}},
         "2"},
        {"a lost release ends at the next press",
         {{K::MousePressed, {2}}, {K::MousePressed, {4}}, {K::MouseReleased}},
         "end e2 end e4 end"},
        {"losing the window ends it",
         {{K::MousePressed, {2}}, {K::WindowUnfocused}, {K::MouseMoved, {4}}},
         "end e2 end 4"},
        {"another finger's moves are not the drag's",
         {{K::FingerPressed, {2}, true, 1},
          {K::FingerMoved, {4}, true, 2},
          {K::FingerLifted, {}, true, 1}},
         "end e2 4 end"},
        {"a rebuild under a new id drops the drag without a word",
         {{K::MousePressed, {2}},
          {K::MouseMoved, {4}, true, 0, 2},
          {K::MouseReleased, {}, true, 0, 2}},
         "end e2 4"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.steps), c.published) << c.name;
}

}  // namespace
}  // namespace vantrel::ui::kit
