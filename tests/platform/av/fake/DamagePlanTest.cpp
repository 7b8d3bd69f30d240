/*
 * Checks how a damage plan is read from two strings, the kinds and a percentage, and how it then
 * decides for each frame index whether and how to damage it. The decision is tested as a plain
 * function of the index, so the expected positions can be listed exactly.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/av/fake/DamagePlan.h"

namespace {

using av::DamagePlan;
using av::FrameDamage;

// Asks the plan about each index from 0 up to but not including `count`, and keeps those that get
// some kind of damage.
std::vector<uint64_t> damagedAmongFirst(const DamagePlan& plan, uint64_t count) {
    std::vector<uint64_t> damaged;
    for (uint64_t index = 0; index < count; ++index) {
        if (plan.damageOf(index)) {
            damaged.push_back(index);
        }
    }
    return damaged;
}

TEST(DamagePlan, ReadsKindsAndShareAndRefusesWhatItCannotRead) {
    const auto all = DamagePlan::parse("all", "5");
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->kinds.size(), av::allFrameDamages.size());
    // One percent is 10,000 parts per million, so 5 gives 50,000 and the 0.5 below gives 5,000.
    EXPECT_EQ(all->partsPerMillion, 50'000u);

    const auto two = DamagePlan::parse("truncated,sequence-gap", "0.5");
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(two->kinds, (std::vector{FrameDamage::truncated, FrameDamage::sequenceGap}));
    EXPECT_EQ(two->partsPerMillion, 5'000u);

    // In turn: an empty kind after the comma, an unknown kind, a share above 100, a negative one,
    // trailing text, and no number.
    for (const auto& [kinds, percent] : {std::pair{"truncated,", "5"},
                                         {"bitflips", "5"},
                                         {"all", "101"},
                                         {"all", "-1"},
                                         {"all", "5%"},
                                         {"all", ""}}) {
        EXPECT_FALSE(DamagePlan::parse(kinds, percent).has_value()) << kinds << " " << percent;
    }
}

TEST(DamagePlan, SpreadsTheShareEvenlyAndTakesTheKindsInTurn) {
    const auto plan = DamagePlan::parse("truncated,error-flag", "5");
    ASSERT_TRUE(plan.has_value());
    // 5 % is one frame in twenty, and it falls on the last of each twenty: index 19 is the
    // twentieth frame.
    EXPECT_EQ(damagedAmongFirst(*plan, 100), (std::vector<uint64_t>{19, 39, 59, 79, 99}));
    EXPECT_EQ(plan->damageOf(19), FrameDamage::truncated);
    EXPECT_EQ(plan->damageOf(39), FrameDamage::errorFlag);
    // With two kinds, the third damaged frame starts again with the first kind.
    EXPECT_EQ(plan->damageOf(59), FrameDamage::truncated);
    // 9000 frames at 5 %: exactly 450, never two in a row.
    const auto damaged = damagedAmongFirst(*plan, 9000);
    EXPECT_EQ(damaged.size(), 450u);
    for (std::size_t index = 1; index < damaged.size(); ++index) {
        EXPECT_GT(damaged[index] - damaged[index - 1], 1u);
    }
    // The ends of the range: a share of 0 damages nothing, and 100 damages all ten frames.
    EXPECT_TRUE(damagedAmongFirst(*DamagePlan::parse("all", "0"), 1000).empty());
    EXPECT_EQ(damagedAmongFirst(*DamagePlan::parse("all", "100"), 10).size(), 10u);
}

}  // namespace
