/*
 * Checks that the gate gives its callback one answer whichever of cancelling, arming and resuming
 * comes first.
 */
#include "Quorvel/Approval/ApprovalPrimitives.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorvel {
namespace {

TEST(BridgeApprovalContinuationGate, ResumesOnceWhateverComesFirst) {
    {
        BridgeApprovalContinuationGate gate;
        // The cancel is remembered although no callback exists yet: arming then delivers false,
        // and the later resume adds nothing.
        gate.cancel();
        std::vector<bool> answers;
        EXPECT_FALSE(gate.arm([&](bool a) { answers.push_back(a); })) << "nothing may be sent to the peer";
        gate.resume(true);
        EXPECT_EQ(answers, std::vector<bool>{false});
    }
    {
        BridgeApprovalContinuationGate gate;
        std::vector<bool> answers;
        EXPECT_TRUE(gate.arm([&](bool a) { answers.push_back(a); }));
        gate.resume(true);
        // Both calls come after the answer, so neither may add a second one.
        gate.cancel();
        gate.resume(false);
        EXPECT_EQ(answers, std::vector<bool>{true});
    }
    {
        BridgeApprovalContinuationGate gate;
        std::vector<bool> answers;
        gate.arm([&](bool a) { answers.push_back(a); });
        gate.cancel();
        gate.resume(true);
        EXPECT_EQ(answers, std::vector<bool>{false});
    }
}

} // namespace
} // namespace quorvel
