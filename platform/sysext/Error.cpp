/*
 * Builds errors of the service's own domain, storing the enum code as an int64_t.
 */
#include "platform/sysext/Error.h"

#include <utility>

namespace sysext {

Error Error::withCode(ErrorCode code, std::string localizedDescription) {
    return Error{std::move(localizedDescription), std::string(errorDomain),
                 static_cast<int64_t>(code)};
}

}  // namespace sysext
