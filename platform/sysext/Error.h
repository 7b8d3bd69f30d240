#pragma once

#include <cstdint>
#include <string>

#include "platform/sysext/ErrorCode.h"

namespace sysext {

// A failed request's error as its delegate receives it: a sentence for the user, the domain the
// code belongs to, and the code. Errors of other domains may arrive with any code.
struct Error {
    std::string localizedDescription;
    std::string domain;
    int64_t code = 0;

    // An error of the service's own domain.
    static Error withCode(ErrorCode code, std::string localizedDescription);

    friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace sysext
