#pragma once

#include <string>

namespace foundation {

// The number conventions of a user locale: the texts that separate the fraction and group the
// digits. A plain value, so formatting can be tested under any locale without installing one.
struct Locale {
    std::string decimalSeparator = ".";
    std::string groupingSeparator = ",";

    // The locale the process's environment names now (LC_ALL, then LC_NUMERIC, then LANG), read
    // afresh at every call so later changes are followed. A name the system does not know gives
    // the plain "." and "," conventions.
    static Locale current();

    friend bool operator==(const Locale&, const Locale&) = default;
};

}  // namespace foundation
