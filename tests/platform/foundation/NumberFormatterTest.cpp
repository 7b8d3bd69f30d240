/*
 * These tests fix the text that `NumberFormatter` makes of a double under given separators, digit
 * limits and grouping. The locales are written out here, so the results do not depend on what the
 * machine has installed.
 */
#include "platform/foundation/NumberFormatter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace foundation {
namespace {

// The decimal separator comes first, the grouping separator second.
const Locale english{".", ","};
const Locale german{",", "."};

// Digits are rounded at the maximum, then trailing zeros are dropped down to the minimum: 2/3 with
// at most three digits gives "0.667", and 7.1 with at least two gives "7.10". A negative number
// that rounds to zero loses its sign, so -0.0004 gives "0". The value 1e20 exceeds every 64-bit
// integer and must still be written in full.
TEST(NumberFormatterTest, FormatsFractionDigitsInTheLocale) {
    const struct {
        double number;
        Locale locale;
        int minDigits, maxDigits;
        bool grouping;
        std::string expected;
    } cases[] = {
        {30.0, english, 0, 3, false, "30"},
        {29.97, english, 0, 3, false, "29.97"},
        {29.97, german, 0, 3, false, "29,97"},
        {23.976, english, 0, 3, false, "23.976"},
        {7.5, english, 0, 3, false, "7.5"},
        {1000.0, english, 0, 3, false, "1000"},
        {1234567.5, english, 0, 3, true, "1,234,567.5"},
        {1234567.5, german, 0, 3, true, "1.234.567,5"},
        {123.0, english, 0, 3, true, "123"},
        {2.0 / 3.0, english, 0, 3, false, "0.667"},
        {0.0004, english, 0, 3, false, "0"},
        {-0.0004, english, 0, 3, false, "0"},
        {-7.25, english, 0, 3, false, "-7.25"},
        {7.0, english, 2, 3, false, "7.00"},
        {7.1, english, 2, 3, false, "7.10"},
        {7.98765, english, 0, 0, false, "8"},
        {0.5, german, 1, 1, false, "0,5"},
        {1e20, english, 0, 3, false, "100000000000000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        const NumberFormatter formatter{c.locale, c.minDigits, c.maxDigits, c.grouping};
        EXPECT_EQ(formatter.string(c.number), c.expected);
    }
}

// These values have no digits to format, so neither the separators nor the digit limits apply.
TEST(NumberFormatterTest, NonFiniteNumbersHaveFixedTexts) {
    const NumberFormatter formatter{english};
    EXPECT_EQ(formatter.string(std::numeric_limits<double>::quiet_NaN()), "NaN");
    EXPECT_EQ(formatter.string(std::numeric_limits<double>::infinity()), "∞");
    EXPECT_EQ(formatter.string(-std::numeric_limits<double>::infinity()), "-∞");
}

}  // namespace
}  // namespace foundation
