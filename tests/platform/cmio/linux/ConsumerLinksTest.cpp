#include "platform/cmio/linux/ConsumerLinks.h"

#include <gtest/gtest.h>

namespace {

TEST(ConsumerLinksTest, CountsOnlyLinksOutOfOurNode) {
    cmio::ConsumerLinks links;
    EXPECT_FALSE(links.added(50, 36)) << "no node published yet";
    links.setNode(36);
    EXPECT_TRUE(links.added(51, 36));
    EXPECT_FALSE(links.added(52, 40)) << "another node's consumer";
    EXPECT_FALSE(links.added(51, 36)) << "a link announced twice is one consumer";
    EXPECT_TRUE(links.added(53, 36));
    EXPECT_EQ(links.count(), 2u);

    EXPECT_FALSE(links.removed(52));
    EXPECT_FALSE(links.removed(36)) << "a node's id is no link";
    EXPECT_TRUE(links.removed(51));
    EXPECT_FALSE(links.removed(51));
    EXPECT_EQ(links.all(), std::vector<uint32_t>{53});
}

TEST(ConsumerLinksTest, ANewNodeKeepsTheOldLinksUntilTheyGo) {
    cmio::ConsumerLinks links;
    links.setNode(36);
    ASSERT_TRUE(links.added(51, 36));
    links.setNode(41);
    EXPECT_FALSE(links.added(52, 36)) << "the old node takes no new consumers";
    EXPECT_TRUE(links.added(53, 41));
    EXPECT_TRUE(links.removed(51));
    links.setNode(std::nullopt);
    EXPECT_FALSE(links.added(54, 41));
    links.clear();
    EXPECT_EQ(links.count(), 0u);
    EXPECT_FALSE(links.removed(53));
}

}  // namespace
