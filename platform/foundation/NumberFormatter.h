#pragma once

#include <string>

#include "platform/foundation/Locale.h"

namespace foundation {

// Formats numbers as decimal text in a locale: the fraction rounded to at most
// maximumFractionDigits, trailing zeros dropped down to minimumFractionDigits (so no bare
// separator), digit grouping only when asked for.
struct NumberFormatter {
    Locale locale;
    int minimumFractionDigits = 0;
    int maximumFractionDigits = 3;
    bool usesGroupingSeparator = false;

    std::string string(double number) const;
};

}  // namespace foundation
