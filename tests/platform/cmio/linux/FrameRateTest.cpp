#include "platform/cmio/linux/FrameRate.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <ostream>

namespace {

struct RateCase {
    cm::Time frameDuration;
    std::optional<cmio::FrameRate> rate;
};

class FrameRateTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(FrameRateTest, IsTheReducedInverseOfTheFrameDuration) {
    EXPECT_EQ(cmio::FrameRate::of(GetParam().frameDuration), GetParam().rate);
}

INSTANTIATE_TEST_SUITE_P(Durations, FrameRateTest,
                         ::testing::Values(
                             // The stream's durations count 1000 over its milliFPS.
                             RateCase{cm::Time::make(1000, 30000), cmio::FrameRate{30, 1}},
                             RateCase{cm::Time::make(1000, 29970), cmio::FrameRate{2997, 100}},
                             RateCase{cm::Time::make(1000, 60000), cmio::FrameRate{60, 1}},
                             RateCase{cm::Time::make(1000, 24000), cmio::FrameRate{24, 1}},
                             RateCase{cm::Time::make(1001, 30000), cmio::FrameRate{30000, 1001}},
                             RateCase{cm::Time::make(2, 15), cmio::FrameRate{15, 2}},
                             // No rate for what is not a positive span.
                             RateCase{cm::Time::make(0, 30000), std::nullopt},
                             RateCase{cm::Time::make(-1000, 30000), std::nullopt},
                             RateCase{cm::Time::invalid(), std::nullopt},
                             // A fraction whose reduced terms do not fit 32 bits.
                             RateCase{cm::Time::make(std::numeric_limits<int64_t>::max(), 3),
                                      std::nullopt}));

struct WholeCase {
    cmio::FrameRate rate;
    std::optional<cmio::FrameRate> wholeBelow;
};

// Names each case by its rate in the test list.
void PrintTo(const WholeCase& value, std::ostream* out) {
    *out << value.rate.numerator << "/" << value.rate.denominator;
}

class WholeRateTest : public ::testing::TestWithParam<WholeCase> {};

TEST_P(WholeRateTest, IsTheTruncatedRateOfAFractionalOne) {
    EXPECT_EQ(GetParam().rate.wholeBelow(), GetParam().wholeBelow);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, WholeRateTest,
    ::testing::Values(WholeCase{cmio::FrameRate{2997, 100}, cmio::FrameRate{29, 1}},
                      WholeCase{cmio::FrameRate{60000, 1001}, cmio::FrameRate{59, 1}},
                      WholeCase{cmio::FrameRate{15, 2}, cmio::FrameRate{7, 1}},
                      WholeCase{cmio::FrameRate{2401, 100}, cmio::FrameRate{24, 1}},
                      // A whole rate is offered as it is.
                      WholeCase{cmio::FrameRate{30, 1}, std::nullopt},
                      WholeCase{cmio::FrameRate{60, 1}, std::nullopt},
                      // Below one frame a second there is no whole number to offer.
                      WholeCase{cmio::FrameRate{1, 2}, std::nullopt}));

}  // namespace
