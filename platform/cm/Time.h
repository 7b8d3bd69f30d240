#pragma once

#include <compare>
#include <cstdint>
#include <iosfwd>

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
    // Valid, neither infinite nor indefinite, and with a positive timescale: a time flagged valid
    // whose timescale is 0 or less names no instant, so every operation treats it as invalid.
    bool isNumeric() const;

    // value / timescale; ±infinity for the infinities, NaN for invalid and indefinite times.
    double seconds() const;

    // The same instant expressed in another timescale, rounded as asked (hasBeenRounded is set
    // when the value had to be rounded). Gives invalid for a target timescale of 0 or less, the
    // matching infinity when the result does not fit 64 bits; non-numeric times come back as
    // they are (an invalid one as invalid).
    Time convertScale(int32_t newTimescale, Rounding rounding) const;

    // The same time in another epoch (numeric times only; others come back unchanged).
    Time withEpoch(int64_t newEpoch) const;
};

// Orders two times exactly: -1, 0 or 1. Negative infinity orders before every other time;
// indefinite after every numeric time; positive infinity after every numeric and indefinite time;
// invalid times after every other time and equal to each other. Numeric times of different epochs
// order by epoch.
int compare(const Time& a, const Time& b);

// Same instant (compare() == 0), not the same fields: 1/30 equals 2/60.
bool operator==(const Time& a, const Time& b);
std::strong_ordering operator<=>(const Time& a, const Time& b);

// Exact sum and difference. The result's timescale is one that holds the exact result: the least
// common multiple of the two when it fits and the value fits there, otherwise the smallest
// timescale that does. When none does, the result is rounded half away from zero to the larger
// operand timescale (lowered as far as needed for the value to fit) and flagged hasBeenRounded; a
// result beyond 2^63 - 1 whole seconds becomes the matching infinity. hasBeenRounded of an
// operand carries over. Invalid operands give invalid; infinities propagate (+inf + -inf is
// invalid); indefinite propagates unless the other operand is infinite; numeric operands of
// different epochs give invalid.
Time operator+(const Time& a, const Time& b);
Time operator-(const Time& a, const Time& b);

// Field-by-field identity, for tests that must tell 1/30 from 2/60.
bool identical(const Time& a, const Time& b);

// value/timescale with its epoch and flags, for test failure messages.
std::ostream& operator<<(std::ostream& out, const Time& time);

}  // namespace cm
