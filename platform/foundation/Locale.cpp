#include "platform/foundation/Locale.h"

#include <langinfo.h>
#include <locale.h>

namespace foundation {

Locale Locale::current() {
    Locale result;
    // A private locale object rather than setlocale(): reading must not change what the rest of
    // the process sees, and it picks up the environment as it is at this call.
    const locale_t numeric = newlocale(LC_NUMERIC_MASK, "", locale_t{});
    if (numeric == locale_t{}) {
        return result;
    }
    const char* decimal = nl_langinfo_l(RADIXCHAR, numeric);
    const char* grouping = nl_langinfo_l(THOUSEP, numeric);
    if (decimal != nullptr && decimal[0] != '\0') {
        result.decimalSeparator = decimal;
    }
    if (grouping != nullptr && grouping[0] != '\0') {
        result.groupingSeparator = grouping;
    }
    freelocale(numeric);
    return result;
}

}  // namespace foundation
