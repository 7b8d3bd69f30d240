#pragma once

#include <cstdint>
#include <string>

namespace av {

// An error reported by the capture framework (a refused lock, an input that cannot be made),
// passed on unchanged to whoever asked.
struct Error {
    std::string domain;
    int64_t code = 0;
    std::string description;

    friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace av
