/*
 * Makes an Error coded by enumerator position: serviceNotStarted 0, notConnected 1.
 */
#include "platform/cmio/FrameworkError.h"

namespace cmio {

Error frameworkError(FrameworkError failure) {
    return Error{"cmio.FrameworkError", static_cast<int64_t>(failure)};
}

}  // namespace cmio
