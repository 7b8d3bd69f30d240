/*
 * Adds, subtracts, orders and rescales rational times in 128-bit integers, narrowing to 64 bits
 * only once a result is known to fit. Special times are sorted out by their flags before any
 * arithmetic, since their value and timescale carry no meaning. Both + and - go through combine,
 * while == and <=> go through compare, so each pair shares one set of rules. A result that has no
 * exact form is rounded and flagged, and one too large becomes an infinity.
 */
#include "platform/cm/Time.h"

#include <cmath>
#include <limits>
#include <ostream>

namespace cm {

namespace {

using Wide = __int128;

constexpr uint32_t specialFlags =
    Time::positiveInfinity | Time::negativeInfinity | Time::indefinite;
constexpr int64_t int64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t int64Min = std::numeric_limits<int64_t>::min();
constexpr int32_t int32Max = std::numeric_limits<int32_t>::max();

bool fitsInt64(Wide v) {
    return v >= int64Min && v <= int64Max;
}

Wide magnitude(Wide v) {
    return v < 0 ? -v : v;
}

Wide gcd(Wide a, Wide b) {
    a = magnitude(a);
    b = magnitude(b);
    // Euclid's algorithm: 600 and 90 become 90 and 60, then 60 and 30, then 30 and 0, giving 30.
    // If one operand is 0, the result is the other's magnitude.
    while (b != 0) {
        Wide t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// numerator / denominator for a positive denominator. Neither operand may be the most negative
// 128-bit value, which none of the callers can produce.
Wide divide(Wide numerator, Wide denominator, Time::Rounding rounding) {
    Wide quotient = numerator / denominator;
    Wide remainder = numerator % denominator;
    // Integer division truncates toward zero, so only halves and above need a step outward: 7/2
    // gives 3 remainder 1 and becomes 4. The direction comes from the numerator because the
    // quotient may be 0 and have no sign: -1/2 must become -1.
    if (rounding == Time::Rounding::halfAwayFromZero && 2 * magnitude(remainder) >= denominator) {
        quotient += numerator < 0 ? -1 : 1;
    }
    return quotient;
}

// A time flagged valid with no usable timescale names no instant; every operation treats it as
// invalid.
bool isUsable(const Time& t) {
    return t.isValid() && (t.isNumeric() || (t.flags & specialFlags) != 0);
}

// The kinds of time in the order in which they sort.
enum class Kind { negativeInfinity, numeric, indefinite, positiveInfinity, invalid };

Kind kindOf(const Time& t) {
    if (!isUsable(t)) {
        return Kind::invalid;
    }
    if (t.isNegativeInfinity()) {
        return Kind::negativeInfinity;
    }
    if (t.isNumeric()) {
        return Kind::numeric;
    }
    // Unusable, negative infinite and numeric times have returned by now, which leaves just these
    // two kinds.
    return t.isIndefinite() ? Kind::indefinite : Kind::positiveInfinity;
}

Time infinityOfSign(bool positive) {
    return positive ? Time::positiveInfinityTime() : Time::negativeInfinityTime();
}

// a + sign × b for two times; sign is +1 or -1.
Time combine(const Time& a, const Time& b, int sign) {
    if (!isUsable(a) || !isUsable(b)) {
        return Time::invalid();
    }
    const bool aInfinite = a.isPositiveInfinity() || a.isNegativeInfinity();
    const bool bInfinite = b.isPositiveInfinity() || b.isNegativeInfinity();
    if (aInfinite || bInfinite) {
        // +1 for positive infinity, -1 for negative, 0 for a finite or indefinite operand.
        const int aSign = a.isPositiveInfinity() ? 1 : (a.isNegativeInfinity() ? -1 : 0);
        // Applying sign here turns a difference into a sum: +inf - +inf has signs 1 and -1 and is
        // invalid, while 5 - +inf gives -inf.
        const int bSign = (b.isPositiveInfinity() ? 1 : (b.isNegativeInfinity() ? -1 : 0)) * sign;
        if (aSign != 0 && bSign != 0 && aSign != bSign) {
            return Time::invalid();
        }
        return infinityOfSign((aSign != 0 ? aSign : bSign) > 0);
    }
    if (a.isIndefinite() || b.isIndefinite()) {
        return Time::indefiniteTime();
    }
    // Infinite and indefinite operands have returned already, so their epochs play no part.
    if (a.epoch != b.epoch) {
        return Time::invalid();
    }

    const uint32_t carried = (a.flags | b.flags) & Time::hasBeenRounded;
    const int64_t scaleGcd = static_cast<int64_t>(gcd(a.timescale, b.timescale));
    // For 1/30 + 1/20 the gcd is 10 and the lcm 60, so the sum is 2 + 3 and the result 5/60; it is
    // not reduced to 1/12, because the lcm fits.
    const int64_t lcm = static_cast<int64_t>(a.timescale) / scaleGcd * b.timescale;
    // The exact sum is sum / lcm; |sum| < 2^95 and lcm < 2^62, so nothing here overflows.
    const Wide sum = static_cast<Wide>(a.value) * (lcm / a.timescale) +
                     sign * (static_cast<Wide>(b.value) * (lcm / b.timescale));

    Time result;
    result.flags = Time::valid | carried;
    result.epoch = a.epoch;
    if (lcm <= int32Max && fitsInt64(sum)) {
        result.value = static_cast<int64_t>(sum);
        result.timescale = static_cast<int32_t>(lcm);
        return result;
    }
    // Any timescale that holds the sum exactly is a multiple of the reduced denominator, and its
    // value a multiple of the reduced numerator, so that pair is the only candidate left.
    const Wide common = sum == 0 ? lcm : gcd(sum, lcm);
    // 500000000/1000000000 + 3/3 has lcm 3000000000, too big for a timescale; its sum 4500000000
    // shares the factor 1500000000 with it, which leaves 3/2. A zero sum becomes 0/1 and returns
    // below, so the later division by magnitude(sum) never sees 0.
    const Wide reducedScale = lcm / common;
    const Wide reducedValue = sum / common;
    if (reducedScale <= int32Max && fitsInt64(reducedValue)) {
        result.value = static_cast<int64_t>(reducedValue);
        result.timescale = static_cast<int32_t>(reducedScale);
        return result;
    }

    // No exact form: round to the finer operand timescale, or to the finest one at which the
    // value still fits. |sum × scale / lcm| ≤ 2^63 - 1 holds for every scale up to the bound.
    Wide scale = a.timescale > b.timescale ? a.timescale : b.timescale;
    const Wide fitting = static_cast<Wide>(int64Max) * lcm / magnitude(sum);
    if (fitting < scale) {
        scale = fitting;
    }
    // Even in whole seconds the value would not fit 64 bits.
    if (scale < 1) {
        return infinityOfSign(sum > 0);
    }
    // The product stays below 2^95 × 2^31 = 2^126. For 1/1000000000 + 1/3 the sum is 1000000003
    // over 3000000000; at scale 1000000000 that is 333333334 and a third, so 333333334 is kept and
    // flagged.
    const Wide rounded = divide(sum * scale, lcm, Time::Rounding::halfAwayFromZero);
    result.value = static_cast<int64_t>(rounded);
    result.timescale = static_cast<int32_t>(scale);
    if (rounded * lcm != sum * scale) {
        result.flags |= Time::hasBeenRounded;
    }
    return result;
}

}  // namespace

Time Time::make(int64_t value, int32_t timescale) {
    if (timescale <= 0) {
        return invalid();
    }
    return Time{value, timescale, valid, 0};
}

Time Time::zero() {
    // The timescale has to be positive, as isNumeric() rejects 0 and the time would then count as
    // invalid.
    return Time{0, 1, valid, 0};
}

Time Time::invalid() {
    return Time{};
}

Time Time::positiveInfinityTime() {
    return Time{0, 0, valid | positiveInfinity, 0};
}

Time Time::negativeInfinityTime() {
    return Time{0, 0, valid | negativeInfinity, 0};
}

Time Time::indefiniteTime() {
    return Time{0, 0, valid | indefinite, 0};
}

bool Time::isPositiveInfinity() const {
    return isValid() && (flags & positiveInfinity) != 0;
}

bool Time::isNegativeInfinity() const {
    // A time with both infinity bits set reads as positive, so at most one of the special
    // predicates holds for any flags.
    return isValid() && (flags & negativeInfinity) != 0 && (flags & positiveInfinity) == 0;
}

bool Time::isIndefinite() const {
    return isValid() && (flags & indefinite) != 0 &&
           (flags & (positiveInfinity | negativeInfinity)) == 0;
}

bool Time::isNumeric() const {
    return isValid() && (flags & specialFlags) == 0 && timescale > 0;
}

double Time::seconds() const {
    if (isNumeric()) {
        return static_cast<double>(value) / static_cast<double>(timescale);
    }
    if (isPositiveInfinity()) {
        return std::numeric_limits<double>::infinity();
    }
    if (isNegativeInfinity()) {
        return -std::numeric_limits<double>::infinity();
    }
    return std::numeric_limits<double>::quiet_NaN();
}

Time Time::convertScale(int32_t newTimescale, Rounding rounding) const {
    if (!isUsable(*this) || newTimescale <= 0) {
        return invalid();
    }
    // Special times have no value to scale, and an unchanged timescale needs no rounding.
    if (!isNumeric() || newTimescale == timescale) {
        return *this;
    }
    // The product is at most 2^94 in magnitude. Taking 1/30 to timescale 1000 gives 1000 / 30,
    // which is 33 remainder 10 and stays 33; 33 × 30 is 990, not 1000, so the result is flagged as
    // rounded.
    const Wide scaled = static_cast<Wide>(value) * newTimescale;
    const Wide converted = divide(scaled, timescale, rounding);
    if (!fitsInt64(converted)) {
        return infinityOfSign(converted > 0);
    }
    // Copying flags keeps a hasBeenRounded from an earlier step even if this conversion is exact.
    Time result{static_cast<int64_t>(converted), newTimescale, flags, epoch};
    if (converted * timescale != scaled) {
        result.flags |= hasBeenRounded;
    }
    return result;
}

Time Time::withEpoch(int64_t newEpoch) const {
    Time result = *this;
    if (isNumeric()) {
        result.epoch = newEpoch;
    }
    return result;
}

int compare(const Time& a, const Time& b) {
    const Kind kindA = kindOf(a);
    const Kind kindB = kindOf(b);
    if (kindA != kindB) {
        return kindA < kindB ? -1 : 1;
    }
    if (kindA != Kind::numeric) {
        // Two times of the same special kind are equal whatever their other fields hold.
        return 0;
    }
    if (a.epoch != b.epoch) {
        return a.epoch < b.epoch ? -1 : 1;
    }
    // Cross-multiplying avoids a lossy division: 1/30 against 2/60 compares 60 with 60. It keeps
    // the order only because both timescales are positive, which the numeric kind guarantees.
    const Wide left = static_cast<Wide>(a.value) * b.timescale;
    const Wide right = static_cast<Wide>(b.value) * a.timescale;
    return left < right ? -1 : (left > right ? 1 : 0);
}

bool operator==(const Time& a, const Time& b) {
    return compare(a, b) == 0;
}

// Equal here does not mean interchangeable: 1/30 and 2/60 compare equal yet print differently.
std::strong_ordering operator<=>(const Time& a, const Time& b) {
    const int order = compare(a, b);
    return order < 0 ? std::strong_ordering::less
                     : (order > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

Time operator+(const Time& a, const Time& b) {
    return combine(a, b, 1);
}

Time operator-(const Time& a, const Time& b) {
    return combine(a, b, -1);
}

bool identical(const Time& a, const Time& b) {
    // Validity is not consulted, so two invalid times with different fields differ here although
    // == finds them equal.
    return a.value == b.value && a.timescale == b.timescale && a.flags == b.flags &&
           a.epoch == b.epoch;
}

std::ostream& operator<<(std::ostream& out, const Time& time) {
    if (!time.isValid()) {
        return out << "invalid";
    }
    if (time.isPositiveInfinity()) {
        return out << "+infinity";
    }
    if (time.isNegativeInfinity()) {
        return out << "-infinity";
    }
    if (time.isIndefinite()) {
        return out << "indefinite";
    }
    // A time flagged valid with timescale 0 and no special flag also gets here and prints as, say,
    // 5/0, although compare() sorts it as invalid.
    out << time.value << "/" << time.timescale;
    if (time.epoch != 0) {
        out << " epoch " << time.epoch;
    }
    if ((time.flags & Time::hasBeenRounded) != 0) {
        out << " rounded";
    }
    return out;
}

}  // namespace cm
