/*
 * Checks which buffers DiscontinuityRule flags as following a break, by feeding it starts, losses
 * and samples in sequence.
 */
#include "platform/cmio/linux/DiscontinuityRule.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The flags of the buffers queued for these samples' flags, with marks in between.
TEST(DiscontinuityRuleTest, MarksTheFirstBufferAfterAStartOrALossAndFlaggedSamples) {
    cmio::DiscontinuityRule rule;
    std::vector<bool> flags;
    rule.started();
    flags.push_back(rule.next(false));
    flags.push_back(rule.next(false));
    flags.push_back(rule.next(true));
    flags.push_back(rule.next(false));
    // Two losses before the next buffer flag that one buffer, not two.
    rule.lost();
    rule.lost();
    flags.push_back(rule.next(false));
    flags.push_back(rule.next(false));
    // A start, a loss and a flagged sample together are used up by one buffer, so the one after it
    // is clear again.
    rule.started();
    rule.lost();
    flags.push_back(rule.next(true));
    flags.push_back(rule.next(false));
    EXPECT_EQ(flags, (std::vector<bool>{true, false, true, false, true, false, true, false}));
}

TEST(DiscontinuityRuleTest, NothingIsFlaggedBeforeAStart) {
    cmio::DiscontinuityRule rule;
    EXPECT_FALSE(rule.next(false));
}

}  // namespace
