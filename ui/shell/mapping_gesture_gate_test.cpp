// One pointer gesture at a time records into the mapping history: the gate
// between the selected-layer dock and the Output Monitor.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/shell/shell_interaction.h"

namespace vantrel::ui::shell {
namespace {

// Tell the two claimants apart; the first number in each claim below is the generation.
constexpr uint64_t DOCK = 0, MONITOR = 1;

// A refusal is remembered for the source that got it. In the third case the monitor stays refused
// after the dock lets go, and in the fourth its own release clears that, so its next claim
// succeeds under the same generation 5.
TEST(MappingGestureGate, TheFirstSourceOwnsAGenerationAndAnotherStaysRefusedToItsEnd) {
    struct Step {
        bool release;  // else a claim
        MappingGestureClaim claim;
        // Releasing a refused claim answers false even though it ends the refusal, because the
        // gesture released was not the owner's.
        bool answer;  // claimed, or released the owner's gesture
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;
    };
    // In the last case generation 6 takes over without a release, and the dock's late release of 5
    // must not end it.
    const std::vector<Case> cases = {
        {"the owner continues and ends its gesture",
         {{false, {5, DOCK}, true}, {false, {5, DOCK}, true}, {true, {5, DOCK}, true}}},
        {"another source under the owner's generation is refused",
         {{false, {5, DOCK}, true}, {false, {5, MONITOR}, false}, {false, {5, DOCK}, true}}},
        {"a refused gesture does not take over once the owner let go",
         {{false, {5, DOCK}, true},
          {false, {5, MONITOR}, false},
          {true, {5, DOCK}, true},
          {false, {5, MONITOR}, false},
          {true, {5, MONITOR}, false}}},
        {"after its own end, that source may start again",
         {{false, {5, DOCK}, true},
          {false, {5, MONITOR}, false},
          {true, {5, MONITOR}, false},
          {true, {5, DOCK}, true},
          {false, {5, MONITOR}, true}}},
        {"a newer generation replaces a stale owner",
         {{false, {5, DOCK}, true}, {false, {6, MONITOR}, true}, {true, {5, DOCK}, false}}},
    };
    for (const auto& c : cases) {
        // A fresh gate for each case, since claims and refusals carry over from step to step.
        MappingGestureGate gate;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const auto& s = c.steps[i];
            const bool got = s.release ? gate.release(s.claim) : gate.claim(s.claim);
            EXPECT_EQ(got, s.answer) << c.name << ", step " << i + 1;
        }
    }
}

}  // namespace
}  // namespace vantrel::ui::shell
