/*
 * Checks the bookkeeping that turns link events into consumers of the published node. A link first
 * becomes a candidate through added, if it leaves the current node, and counts as a consumer only
 * after negotiated. The calls return whether something changed, and removed tells which of the two
 * states the link was in, so a caller can act once per change.
 */
#include "platform/cmio/linux/ConsumerLinks.h"

#include <gtest/gtest.h>

namespace {

using Removal = cmio::ConsumerLinks::Removal;

TEST(ConsumerLinksTest, ALinkOutOfOurNodeCountsOnceItsFormatIsAgreed) {
    cmio::ConsumerLinks links;
    EXPECT_FALSE(links.added(50, 36)) << "no node published yet";
    links.setNode(36);
    EXPECT_TRUE(links.added(51, 36));
    EXPECT_FALSE(links.added(52, 40)) << "another node's consumer";
    EXPECT_FALSE(links.added(51, 36)) << "a link announced twice is one link";
    EXPECT_TRUE(links.added(53, 36));
    // Links 51 and 53 are known here but have agreed on no format, so neither is a consumer yet.
    EXPECT_TRUE(links.consumers().empty());

    EXPECT_TRUE(links.negotiated(51));
    EXPECT_FALSE(links.negotiated(51)) << "paused, then active: still one consumer";
    EXPECT_FALSE(links.negotiated(52));
    EXPECT_EQ(links.consumers(), std::vector<uint32_t>{51});

    EXPECT_EQ(links.removed(52), Removal::none);
    EXPECT_EQ(links.removed(36), Removal::none) << "a node's id is no link";
    EXPECT_EQ(links.removed(53), Removal::candidate) << "never agreed on a format";
    EXPECT_EQ(links.removed(51), Removal::consumer);
    EXPECT_EQ(links.removed(51), Removal::none);
    EXPECT_TRUE(links.consumers().empty());
}

TEST(ConsumerLinksTest, AFailedLinkStopsCountingUntilAgreedAgain) {
    cmio::ConsumerLinks links;
    links.setNode(36);
    ASSERT_TRUE(links.added(51, 36));
    EXPECT_FALSE(links.failed(51)) << "it never counted";
    ASSERT_TRUE(links.negotiated(51));
    EXPECT_TRUE(links.failed(51));
    EXPECT_FALSE(links.failed(51));
    // After the failure the link is still known, only back to candidate, so its removal does not
    // report a consumer a second time.
    EXPECT_EQ(links.removed(51), Removal::candidate);
}

TEST(ConsumerLinksTest, ANewNodeKeepsTheOldLinksUntilTheyGo) {
    cmio::ConsumerLinks links;
    links.setNode(36);
    ASSERT_TRUE(links.added(51, 36));
    ASSERT_TRUE(links.negotiated(51));
    links.setNode(41);
    EXPECT_FALSE(links.added(52, 36)) << "the old node takes no new consumers";
    EXPECT_TRUE(links.added(53, 41));
    // Link 51 belongs to node 36, yet it is still reported as a consumer after the node became 41,
    // so its client can be stopped.
    EXPECT_EQ(links.removed(51), Removal::consumer);
    links.setNode(std::nullopt);
    EXPECT_FALSE(links.added(54, 41));
    links.clear();
    EXPECT_EQ(links.removed(53), Removal::none);
}

TEST(ConsumerLinksTest, ReadsOnlyPlainDecimalIDs) {
    EXPECT_EQ(cmio::ConsumerLinks::parseID("36"), 36u);
    EXPECT_EQ(cmio::ConsumerLinks::parseID("4294967295"), 4294967295u);
    // 4294967296 is one more than a uint32_t holds and must be refused, not wrapped to 0.
    for (const char* text : {"", "-1", "+1", " 36", "36 ", "0x24", "4294967296", "3.6"}) {
        EXPECT_EQ(cmio::ConsumerLinks::parseID(text), std::nullopt) << text;
    }
}

}  // namespace
