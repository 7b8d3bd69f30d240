/*
 * Builds and words the two kinds of failure; a disconnected one is made with an empty message and
 * gets its fixed sentence only when description() is called.
 */
#include "extension/source/VideoSourceFailure.h"

#include <utility>

namespace holvane {

namespace VideoSource {

std::string Failure::description() const {
    switch (kind) {
        case Kind::unavailable:
            return message;
        case Kind::disconnected:
            return "The BRIO disconnected.";
    }
    return message;
}

Failure Failure::unavailable(std::string message) {
    return Failure{Kind::unavailable, std::move(message)};
}

Failure Failure::disconnected() {
    return Failure{Kind::disconnected, {}};
}

}  // namespace VideoSource

}  // namespace holvane
