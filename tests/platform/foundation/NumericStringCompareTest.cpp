#include "platform/foundation/NumericStringCompare.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using foundation::compareNumerically;

struct Case {
    std::string left;
    std::string right;
    std::weak_ordering expected;
};

class NumericStringCompare : public testing::TestWithParam<Case> {};

TEST_P(NumericStringCompare, OrdersRunsOfDigitsByValue) {
    const Case& c = GetParam();
    EXPECT_EQ(compareNumerically(c.left, c.right), c.expected);
    // The order is the same read the other way round.
    EXPECT_EQ(compareNumerically(c.right, c.left), 0 <=> (c.expected <=> 0));
}

constexpr auto less = std::weak_ordering::less;
constexpr auto equivalent = std::weak_ordering::equivalent;
constexpr auto greater = std::weak_ordering::greater;

INSTANTIATE_TEST_SUITE_P(
    Versions, NumericStringCompare,
    testing::Values(Case{"9", "10", less}, Case{"1.9", "1.10", less},
                    Case{"1.10", "1.10", equivalent}, Case{"2", "1", greater},
                    Case{"1.2", "1.2.1", less}, Case{"", "", equivalent}, Case{"", "0", less},
                    Case{"007", "7", equivalent}, Case{"1.02", "1.1", greater},
                    // Longer than any integer type, still ordered by value.
                    Case{"99999999999999999999999", "100000000000000000000000", less},
                    Case{"1a", "1b", less}, Case{"a2", "a10", less},
                    // Digits order before letters, as their byte values do.
                    Case{"1.0", "1.a", less}, Case{"A", "a", less},
                    Case{"build 12 beta", "build 12 alpha", greater}));

}  // namespace
