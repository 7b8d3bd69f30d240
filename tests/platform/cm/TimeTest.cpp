/*
 * Checks a rational time made of value, timescale, flags and epoch: how it is classified, ordered,
 * added, subtracted and converted. Most tests are tables of cases run in a loop, with the case
 * name in the trace. Results of arithmetic are checked with identical(), which looks at every
 * field, because == only asks whether two times are the same instant and would miss a wrong
 * timescale or rounding flag. The extreme values are chosen so that doubles or plain 64-bit
 * products would give a wrong answer.
 */
#include "platform/cm/Time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace cm {
namespace {

constexpr int64_t int64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t int64Min = std::numeric_limits<int64_t>::min();
constexpr int32_t int32Max = std::numeric_limits<int32_t>::max();

// A timescale of zero or below makes Time::make() return an invalid time, which some cases rely
// on.
Time t(int64_t value, int32_t timescale) {
    return Time::make(value, timescale);
}

// Built field by field to carry the rounding flag, for comparison with results that could not be
// exact.
Time rounded(int64_t value, int32_t timescale) {
    return Time{value, timescale, Time::valid | Time::hasBeenRounded, 0};
}

// Sets the epoch on whatever it is given, infinities and indefinite times included, whereas
// withEpoch() leaves an invalid time alone.
Time inEpoch(Time time, int64_t epoch) {
    time.epoch = epoch;
    return time;
}

// A time that claims to be valid but has no usable timescale.
Time malformed() {
    // The fields are set directly because Time::make() would turn timescale 0 into an invalid time
    // without the valid flag.
    return Time{5, 0, Time::valid, 0};
}

TEST(TimeTest, SpecialTimesAreClassifiedByTheirFlags) {
    struct Case {
        const char* name;
        Time time;
        // positive and negative stand for the two infinities, not for the sign, which is why zero
        // and 1001/30000 have false in both.
        bool valid, numeric, positive, negative, indefinite;
    } cases[] = {
        {"zero", Time::zero(), true, true, false, false, false},
        {"make", t(1001, 30000), true, true, false, false, false},
        {"make with timescale 0", t(1, 0), false, false, false, false, false},
        {"make with negative timescale", t(1, -30), false, false, false, false, false},
        {"invalid", Time::invalid(), false, false, false, false, false},
        {"+infinity", Time::positiveInfinityTime(), true, false, true, false, false},
        {"-infinity", Time::negativeInfinityTime(), true, false, false, true, false},
        {"indefinite", Time::indefiniteTime(), true, false, false, false, true},
        {"valid flag, timescale 0", malformed(), true, false, false, false, false},
    };
    // The malformed time passes isValid(), which goes by the flag, but not isNumeric(), so code
    // about to divide by the timescale has to ask isNumeric().
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.time.isValid(), c.valid);
        EXPECT_EQ(c.time.isNumeric(), c.numeric);
        EXPECT_EQ(c.time.isPositiveInfinity(), c.positive);
        EXPECT_EQ(c.time.isNegativeInfinity(), c.negative);
        EXPECT_EQ(c.time.isIndefinite(), c.indefinite);
    }
}

TEST(TimeTest, CompareIsExactAcrossTimescalesAndEpochs) {
    struct Case {
        const char* name;
        Time a, b;
        // The sign of a against b. With 1/3 against 333333333/1000000000 the cross products are
        // 1000000000 and 999999999, so a is greater by one part and the result is 1.
        int expected;
    } cases[] = {
        {"same instant, other fields", t(1, 30), t(2, 60), 0},
        {"zero in any timescale", Time::zero(), t(0, int32Max), 0},
        {"one third against its decimal", t(1, 3), t(333333333, 1000000000), 1},
        {"negative values", t(-1, 3), t(-1, 4), -1},
        // (2^63 - 1)/(2^31 - 1) is 2^32 + 2 + 1/(2^31 - 1) seconds: a double rounds the
        // difference away and 64-bit cross products overflow.
        {"extremes that doubles cannot separate", t(int64Max, int32Max), t(4294967298, 1), 1},
        {"extremes equal in other terms", t(int64Max - 1, int32Max - 1),
         t((int64_t{1} << 62) - 1, (1 << 30) - 1), 0},
        {"int64 limits", t(int64Min, 1), t(int64Max, 1), -1},
        {"earlier epoch first", inEpoch(t(100, 1), 0), inEpoch(t(0, 1), 1), -1},
        {"same epoch compares values", inEpoch(t(2, 1), 7), inEpoch(t(1, 1), 7), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compare(c.a, c.b), c.expected);
        // Swapping the operands must flip the sign, and the operators must agree with compare().
        EXPECT_EQ(compare(c.b, c.a), -c.expected);
        EXPECT_EQ(c.a == c.b, c.expected == 0);
        EXPECT_EQ(c.a < c.b, c.expected < 0);
        EXPECT_EQ(c.a >= c.b, c.expected >= 0);
    }
}

// Every kind of time on one line, lowest first; the times within a step are equal. Each pair is
// checked both ways, so a step out of place or an order that is not antisymmetric shows.
TEST(TimeTest, NonNumericTimesTakeTheirPlaceAroundTheNumericOnes) {
    struct Step {
        const char* name;
        std::vector<Time> equal;
    };
    // The epoch separates numeric times only: it outranks the value there, yet infinities and
    // indefinite times are equal whatever their epoch. A time flagged both positive infinity and
    // indefinite ranks as infinity. Everything unusable, malformed times included, shares the top
    // step above positive infinity, and invalid times equal each other, unlike NaN.
    const std::vector<Step> ladder = {
        {"negative infinity",
         {Time::negativeInfinityTime(), inEpoch(Time::negativeInfinityTime(), 2)}},
        {"the largest time of an earlier epoch", {inEpoch(t(int64Max, 1), -1)}},
        {"the smallest time", {t(int64Min, 1)}},
        {"zero", {Time::zero(), t(0, int32Max)}},
        {"the largest time", {t(int64Max, 1)}},
        {"the smallest time of a later epoch", {inEpoch(t(int64Min, 1), 1)}},
        {"indefinite", {Time::indefiniteTime(), inEpoch(Time::indefiniteTime(), 5)}},
        {"positive infinity",
         {Time::positiveInfinityTime(), inEpoch(Time::positiveInfinityTime(), 3),
          Time{0, 0, Time::valid | Time::positiveInfinity | Time::indefinite, 0}}},
        {"invalid", {Time::invalid(), Time{9, 3, 0, 4}, malformed(), t(1, 0)}},
    };
    for (size_t i = 0; i < ladder.size(); ++i) {
        for (size_t j = 0; j < ladder.size(); ++j) {
            // The position in the ladder gives the answer: the first step against the last is -1,
            // and times within one step must compare as 0, each with itself as well.
            const int expected = i < j ? -1 : (i > j ? 1 : 0);
            for (const Time& a : ladder[i].equal) {
                for (const Time& b : ladder[j].equal) {
                    SCOPED_TRACE(testing::Message() << ladder[i].name << " (" << a << ") against "
                                                    << ladder[j].name << " (" << b << ")");
                    EXPECT_EQ(compare(a, b), expected);
                    // Compared with each other and not with expected, since compare() has just
                    // been checked against it.
                    EXPECT_EQ((a < b), (b > a));
                    EXPECT_EQ(a == b, expected == 0);
                    EXPECT_EQ(a <= b, expected <= 0);
                }
            }
        }
    }
}

TEST(TimeTest, IdenticalTellsEqualInstantsApart) {
    EXPECT_EQ(t(1, 30), t(2, 60));
    EXPECT_FALSE(identical(t(1, 30), t(2, 60)));
    EXPECT_TRUE(identical(t(1, 30), t(1, 30)));
    // The rounding flag alone is enough to make two times not identical.
    EXPECT_FALSE(identical(t(1, 30), rounded(1, 30)));
}

// Shared by the addition and subtraction tables; each test applies its own operator to a and b.
struct ArithmeticCase {
    const char* name;
    Time a, b;
    Time expected;  // compared field by field
};

TEST(TimeTest, AdditionKeepsTheExactSum) {
    // An exact sum takes the least common multiple as timescale and is not reduced further: 1/30 +
    // 1/60 is 2/60 + 1/60 = 3/60, not 1/20. For 1001/30000 + 1/24 the multiple is 30000 itself,
    // 1/24 becomes 1250/30000 and the sum is 2251/30000. Reduction comes in only when the value or
    // the timescale would not fit. A rounded operand passes its flag on even when the addition
    // itself is exact.
    const ArithmeticCase cases[] = {
        {"same timescale stays unreduced", t(1, 30), t(1, 30), t(2, 30)},
        {"least common multiple", t(1, 30), t(1, 60), t(3, 60)},
        {"fractional rate and whole rate", t(1001, 30000), t(1, 24), t(2251, 30000)},
        {"largest value plus zero", t(int64Max, 1), Time::zero(), t(int64Max, 1)},
        {"largest timescale with itself", t(1, int32Max), t(1, int32Max), t(2, int32Max)},
        // 2^63 halves overflow the value at timescale 2, but 2^62 seconds fit at timescale 1.
        {"sum fits only once reduced", t(int64_t{1} << 62, 2), t(int64_t{1} << 62, 2),
         t(int64_t{1} << 62, 1)},
        // 1/3 + 1/5 written over timescales whose multiple needs more than 32 bits.
        {"reduced denominator", t(65536, 3 * 65536), t(65537, 5 * 65537), t(8, 15)},
        {"negative plus positive", t(-1, 3), t(1, 2), t(1, 6)},
        {"epoch kept", inEpoch(t(1, 2), 5), inEpoch(t(1, 2), 5), inEpoch(t(2, 2), 5)},
        {"rounded operand stays flagged", rounded(1, 3), t(1, 3), rounded(2, 3)},
    };
    for (const ArithmeticCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Time sum = c.a + c.b;
        EXPECT_TRUE(identical(sum, c.expected)) << sum << " instead of " << c.expected;
        // The order of the operands must not change any field.
        EXPECT_TRUE(identical(c.b + c.a, c.expected));
    }
}

TEST(TimeTest, AdditionRoundsAndFlagsOnlyWhenNoTimescaleHoldsTheSum) {
    // For the overlarge value, timescale 2^30 would need about 2^63 + 2^32, which does not fit;
    // 2^30 - 1 gives 9223372032559808509, just below the limit of 9223372036854775807. Once even
    // timescale 1 cannot hold the sum, as with 2^62 + 2^62 = 2^63, the result is an infinity and
    // no longer a rounded number.
    const ArithmeticCase cases[] = {
        // (2^32 - 3) / ((2^31 - 1)(2^31 - 2)) seconds: no 32-bit denominator, rounded to
        // 2/(2^31-1).
        {"coprime extreme timescales", t(1, int32Max), t(1, int32Max - 1), rounded(2, int32Max)},
        // 2(2^63 - 1)/(2^31 - 1) needs a value beyond 64 bits at that timescale and has no
        // smaller exact form; the timescale drops to the finest at which the value fits.
        {"value too large for the timescale", t(int64Max, int32Max), t(int64Max, int32Max),
         rounded(9223372032559808509, 1073741823)},
        {"beyond 2^63 - 1 seconds is infinite", t(int64_t{1} << 62, 1), t(int64_t{1} << 62, 1),
         Time::positiveInfinityTime()},
        {"below -2^63 seconds is infinite", t(int64Min, 1), t(-1, 1), Time::negativeInfinityTime()},
    };
    for (const ArithmeticCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Time sum = c.a + c.b;
        EXPECT_TRUE(identical(sum, c.expected)) << sum << " instead of " << c.expected;
    }
}

TEST(TimeTest, SubtractionIsExact) {
    // The same rules as for addition hold: 1001/24000 - 1001/30000 is 5005/120000 - 4004/120000 =
    // 1001/120000. Zero minus -2^63 seconds is 2^63, one more than fits, hence infinity; in halves
    // it is 2^63/2, which reduces to 2^62/1 and stays exact and unflagged.
    const ArithmeticCase cases[] = {
        {"mixed timescales", t(1, 30), t(1, 60), t(1, 60)},
        {"negative result", t(1, 60), t(1, 30), t(-1, 60)},
        {"fractional rates", t(1001, 24000), t(1001, 30000), t(1001, 120000)},
        // Negating the smallest value would overflow a 64-bit value.
        {"minus the smallest value", Time::zero(), t(int64Min, 1), Time::positiveInfinityTime()},
        {"minus the smallest value, halves", Time::zero(), t(int64Min, 2), t(int64_t{1} << 62, 1)},
        {"difference of extremes", t(int64Max, int32Max), t(4294967298, 1), t(1, int32Max)},
        // About -2 s over (2^31 - 1)(2^31 - 2)/6: no 32-bit denominator, so rounded to the
        // larger timescale.
        {"rounded difference of extremes", t(int64Max, int32Max), t(int64Max - 1, int32Max - 1),
         rounded(-4294967299, int32Max)},
        {"same epoch", inEpoch(t(3, 1), 2), inEpoch(t(1, 1), 2), inEpoch(t(2, 1), 2)},
    };
    for (const ArithmeticCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Time difference = c.a - c.b;
        EXPECT_TRUE(identical(difference, c.expected))
            << difference << " instead of " << c.expected;
    }
}

// An invalid operand outranks everything, then an infinity, then an indefinite time, then a
// number. Subtraction acts as adding the opposite, so indefinite minus +inf is -inf, while
// infinities that cancel, such as +inf + -inf or +inf - +inf, have no answer and become invalid.
// Numbers from different epochs cannot be combined either.
TEST(TimeTest, SpecialOperandsPropagate) {
    const Time pos = Time::positiveInfinityTime();
    const Time neg = Time::negativeInfinityTime();
    const Time ind = Time::indefiniteTime();
    const Time one = t(1, 1);
    struct Case {
        const char* name;
        // The result is computed as the table is built; the loop below only compares.
        Time result, expected;
    } cases[] = {
        {"+inf + numeric", pos + one, pos},
        {"numeric - +inf", one - pos, neg},
        {"-inf - -inf", neg - neg, Time::invalid()},
        {"+inf - -inf", pos - neg, pos},
        {"+inf + -inf", pos + neg, Time::invalid()},
        {"+inf - +inf", pos - pos, Time::invalid()},
        {"indefinite + numeric", ind + one, ind},
        {"numeric - indefinite", one - ind, ind},
        {"indefinite + +inf", ind + pos, pos},
        {"indefinite - +inf", ind - pos, neg},
        {"invalid + numeric", Time::invalid() + one, Time::invalid()},
        {"invalid + infinity", Time::invalid() + pos, Time::invalid()},
        {"malformed + numeric", malformed() + one, Time::invalid()},
        {"different epochs", inEpoch(one, 1) + one, Time::invalid()},
        {"different epochs, difference", inEpoch(one, 1) - inEpoch(one, 2), Time::invalid()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(identical(c.result, c.expected)) << c.result << " instead of " << c.expected;
    }
}

TEST(TimeTest, ConvertScaleRoundsAsAsked) {
    using R = Time::Rounding;
    struct Case {
        const char* name;
        Time time;
        int32_t timescale;
        R rounding;
        Time expected;
    } cases[] = {
        {"exact", t(1, 30), 30000, R::halfAwayFromZero, t(1000, 30000)},
        {"same timescale unchanged", rounded(7, 30), 30, R::towardZero, rounded(7, 30)},
        {"one third up to tenths", t(1, 3), 10, R::halfAwayFromZero, rounded(3, 10)},
        {"two thirds, half away", t(2, 3), 10, R::halfAwayFromZero, rounded(7, 10)},
        {"two thirds, toward zero", t(2, 3), 10, R::towardZero, rounded(6, 10)},
        {"negative two thirds, half away", t(-2, 3), 10, R::halfAwayFromZero, rounded(-7, 10)},
        {"negative two thirds, toward zero", t(-2, 3), 10, R::towardZero, rounded(-6, 10)},
        {"exact half goes away from zero", t(1, 2), 1, R::halfAwayFromZero, rounded(1, 1)},
        {"negative half goes away from zero", t(-1, 2), 1, R::halfAwayFromZero, rounded(-1, 1)},
        {"half toward zero", t(-1, 2), 1, R::towardZero, rounded(0, 1)},
        // value × new timescale overflows 64 bits although the result fits.
        {"extreme to nanoseconds", t(int64Max, int32Max), 1000000000, R::halfAwayFromZero,
         rounded(4294967298000000000, 1000000000)},
        {"epoch kept", inEpoch(t(1, 2), 9), 4, R::towardZero, inEpoch(t(2, 4), 9)},
        {"too large becomes +inf", t(int64Max, 1), int32Max, R::towardZero,
         Time::positiveInfinityTime()},
        {"too small becomes -inf", t(int64Min, 1), 2, R::towardZero, Time::negativeInfinityTime()},
        {"timescale 0 gives invalid", t(1, 30), 0, R::towardZero, Time::invalid()},
        {"negative timescale gives invalid", t(1, 30), -1, R::towardZero, Time::invalid()},
        {"invalid stays invalid", Time::invalid(), 30, R::towardZero, Time::invalid()},
        {"malformed gives invalid", malformed(), 30, R::towardZero, Time::invalid()},
        {"infinity kept", Time::negativeInfinityTime(), 30, R::towardZero,
         Time::negativeInfinityTime()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Time converted = c.time.convertScale(c.timescale, c.rounding);
        EXPECT_TRUE(identical(converted, c.expected)) << converted << " instead of " << c.expected;
    }
}

TEST(TimeTest, SecondsOfEachKind) {
    EXPECT_DOUBLE_EQ(t(1001, 30000).seconds(), 1001.0 / 30000.0);
    EXPECT_DOUBLE_EQ(t(-3, 2).seconds(), -1.5);
    EXPECT_EQ(Time::positiveInfinityTime().seconds(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(Time::negativeInfinityTime().seconds(), -std::numeric_limits<double>::infinity());
    // NaN is unequal even to itself, so isnan() is needed instead of a comparison.
    EXPECT_TRUE(std::isnan(Time::invalid().seconds()));
    EXPECT_TRUE(std::isnan(Time::indefiniteTime().seconds()));
    // Dividing 5 by timescale 0 in doubles would give infinity, so NaN shows that the timescale is
    // taken into account.
    EXPECT_TRUE(std::isnan(malformed().seconds()));
}

TEST(TimeTest, WithEpochMovesOnlyNumericTimes) {
    EXPECT_TRUE(identical(t(1, 2).withEpoch(4), inEpoch(t(1, 2), 4)));
    // The epoch must stay as it was here, since identical() would notice a 4 in an otherwise
    // invalid time.
    EXPECT_TRUE(identical(Time::invalid().withEpoch(4), Time::invalid()));
}

}  // namespace
}  // namespace cm
