/*
 * Checks the order and the wording of the capture refusals.
 */
#include "entry/capture_admission.h"

#include <gtest/gtest.h>

namespace vantrel::entry {
namespace {

TEST(CaptureAdmission, WaitingSessionThenLegalTerms) {
    // The first two rows show the waiting session winning whether or not the terms were accepted.
    // Version 1 is refused while 2 and 3 pass, so raising the current legal version means changing
    // these rows.
    struct Case {
        bool waiting;
        std::optional<uint32_t> accepted;
        std::optional<std::string> refusal;
    } cases[] = {
        {true, 2, "a previous session is waiting to be recovered; open Vantrel normally first"},
        {true, std::nullopt,
         "a previous session is waiting to be recovered; open Vantrel normally first"},
        {false, 1, "accept the EULA in a normal launch first"},
        {false, std::nullopt, "accept the EULA in a normal launch first"},
        {false, 2, std::nullopt},
        {false, 3, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(capture_refusal(c.waiting, c.accepted), c.refusal);
}

}  // namespace
}  // namespace vantrel::entry
