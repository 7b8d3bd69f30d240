#pragma once

#include <cstdint>
#include <string_view>

namespace sysext {

// The failures the system-extension service itself reports, as codes of its error domain.
enum class ErrorCode : int64_t {
    unknown = 1,
    extensionNotFound = 2,
    requestCanceled = 3,
    validationFailed = 4,
    authorizationRequired = 5,
};

// The domain of every error that carries an ErrorCode.
inline constexpr std::string_view errorDomain = "SystemExtensionsErrorDomain";

}  // namespace sysext
