#pragma once

#include <compare>
#include <cstdint>

namespace cm {

// An exact media time: value / timescale seconds, with flags for the special times and an epoch
// that separates otherwise unrelated timelines. Arithmetic and comparison are exact across
// timescales; nothing here goes through floating point except seconds().
struct Time {
    enum Flags : uint32_t {
        valid = 1u << 0,
        hasBeenRounded = 1u << 1,
        positiveInfinity = 1u << 2,
        negativeInfinity = 1u << 3,
        indefinite = 1u << 4,
    };

    enum class Rounding { halfAwayFromZero, towardZero };

    int64_t value = 0;
    int32_t timescale = 0;
    uint32_t flags = 0;
    int64_t epoch = 0;

    // A valid time of value/timescale seconds in epoch 0. A timescale of 0 or less gives invalid.
    static Time make(int64_t value, int32_t timescale);
    static Time zero();
    static Time invalid();
    static Time positiveInfinityTime();
    static Time negativeInfinityTime();
    static Time indefiniteTime();

    bool isValid() const { return (flags & valid) != 0; }
    bool isPositiveInfinity() const;
    bool isNegativeInfinity() const;
    bool isIndefinite() const;
    // Valid and neither infinite nor indefinite.
    bool isNumeric() const;

    double seconds() const;

    // The same instant expressed in another timescale, rounded as asked. Gives invalid for a
    // target timescale of 0 or less, and the matching infinity when the result does not fit.
    Time convertScale(int32_t newTimescale, Rounding rounding) const;
};

// Orders two times exactly: -1, 0 or 1. Invalid times are equal to each other and order before
// every valid time; negative infinity orders before every numeric time, positive infinity after,
// indefinite after positive infinity. Numeric times of different epochs order by epoch.
int compare(const Time& a, const Time& b);

// Same instant (compare() == 0), not the same fields: 1/30 equals 2/60.
bool operator==(const Time& a, const Time& b);
std::strong_ordering operator<=>(const Time& a, const Time& b);

// Exact sum and difference. The result's timescale is one that holds the exact result (the least
// common multiple of the two when it fits); when none fits, the result is rounded and flagged
// hasBeenRounded. Invalid operands give invalid; infinities propagate (+inf + -inf is invalid),
// indefinite propagates; different epochs give invalid.
Time operator+(const Time& a, const Time& b);
Time operator-(const Time& a, const Time& b);

// Field-by-field identity, for tests that must tell 1/30 from 2/60.
bool identical(const Time& a, const Time& b);

}  // namespace cm
