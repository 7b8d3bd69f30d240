/*
 * Writes a double in fixed notation with the separators of a locale. to_chars rounds to the
 * maximum number of fraction digits, surplus zeros are trimmed down to the minimum, and the sign,
 * grouping and decimal separator are then added.
 */
#include "platform/foundation/NumberFormatter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

namespace foundation {

std::string NumberFormatter::string(double number) const {
    if (std::isnan(number)) {
        return "NaN";
    }
    if (std::isinf(number)) {
        return number < 0 ? "-∞" : "∞";
    }
    const int maxDigits = std::clamp(maximumFractionDigits, 0, 17);
    // Bounded by maxDigits, so the maximum wins: minimum 5 with maximum 2 gives 2.
    const int minDigits = std::clamp(minimumFractionDigits, 0, maxDigits);

    // to_chars ignores the C locale, so the separators below are the only locale-dependent part.
    char buffer[400];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(number),
                                            std::chars_format::fixed, maxDigits);
    if (error != std::errc{}) {
        return "NaN";
    }
    std::string_view digits(buffer, end - buffer);
    std::string_view whole = digits.substr(0, digits.find('.'));
    std::string_view fraction;
    if (whole.size() < digits.size()) {
        fraction = digits.substr(whole.size() + 1);
    }
    // With minimum 2 and maximum 3, 1.5 arrives as "1.500" and leaves as "1.50".
    while (static_cast<int>(fraction.size()) > minDigits && fraction.back() == '0') {
        fraction.remove_suffix(1);
    }

    std::string text;
    // Judged on the rounded digits, so -0.001 at two digits gives no "-0".
    const bool isZero = whole.find_first_not_of('0') == std::string_view::npos &&
                        fraction.find_first_not_of('0') == std::string_view::npos;
    if (std::signbit(number) && !isZero) {
        text += '-';
    }
    for (size_t i = 0; i < whole.size(); ++i) {
        // Counts from the right: 1234567 gets separators before the 2 and the 5.
        if (usesGroupingSeparator && i > 0 && (whole.size() - i) % 3 == 0) {
            text += locale.groupingSeparator;
        }
        text += whole[i];
    }
    if (!fraction.empty()) {
        text += locale.decimalSeparator;
        text += fraction;
    }
    return text;
}

}  // namespace foundation
