#pragma once

#include <cstdint>
#include <string>

namespace cmio {

// An error as a caller of the camera-extension framework receives it: the domain that names
// who raised it and a code within that domain.
struct Error {
    std::string domain;
    int64_t code = 0;

    friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace cmio
