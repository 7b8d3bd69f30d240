/*
 * Turns an error's domain and code into the name and message of a D-Bus error. The message is
 * built from the case table, then the domain serves as the name if it passes the syntax check;
 * otherwise a fixed name is used.
 */
#include "platform/cmio/linux/BusError.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace cmio {

namespace {

constexpr std::string_view fallbackName = "local.holvane.mac.camera.extension.UnnamedError";

// D-Bus error names: at most 255 characters, two or more dot-separated elements of letters,
// digits and underscores, none empty or starting with a digit.
bool isErrorName(std::string_view name) {
    if (name.empty() || name.size() > 255) {
        return false;
    }
    std::size_t elements = 0;
    std::size_t start = 0;
    while (start <= name.size()) {
        // Without another dot, find gives npos and min cuts it to the size. A trailing dot is
        // caught too: for "a." start becomes 2, equal to the size, so the loop runs once more and
        // refuses the empty element.
        const auto end = std::min(name.find('.', start), name.size());
        const auto element = name.substr(start, end - start);
        if (element.empty() || std::isdigit(static_cast<unsigned char>(element.front()))) {
            return false;
        }
        for (char character : element) {
            if (!std::isalnum(static_cast<unsigned char>(character)) && character != '_') {
                return false;
            }
        }
        ++elements;
        start = end + 1;
    }
    return elements >= 2;
}

}  // namespace

BusError BusError::of(const Error& error, const ErrorCases& cases) {
    std::string message;
    auto domain = cases.find(error.domain);
    // With the cases "x" and "y", code 1 gives "y (1)", while codes 2 and -1 give "(2)" and
    // "(-1)".
    if (domain != cases.end() && error.code >= 0 &&
        static_cast<std::size_t>(error.code) < domain->second.size()) {
        message.append(domain->second[static_cast<std::size_t>(error.code)]).append(" ");
    }
    message.append("(").append(std::to_string(error.code)).append(")");
    if (isErrorName(error.domain)) {
        return BusError{error.domain, message};
    }
    return BusError{std::string(fallbackName), error.domain + " " + message};
}

}  // namespace cmio
