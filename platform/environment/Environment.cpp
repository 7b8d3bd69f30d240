/*
 * Keeps one process-wide pointer to the services in force. Each environment points it at its own
 * copy and restores the earlier pointer when destroyed, so nested environments must be destroyed
 * in reverse order of creation.
 */
#include "platform/environment/Environment.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {
// The one slot behind every platform singleton.
const Services* installedServices = nullptr;
}  // namespace

Environment::Environment(Services services)
    : services_(std::move(services)), previous_(installedServices) {
    // previous_ already holds the old pointer by now.
    installedServices = &services_;
}

Environment::~Environment() {
    installedServices = previous_;
}

const Services& Environment::current() {
    if (installedServices == nullptr) {
        std::fputs("platform::Environment::current() called with no environment installed\n",
                   stderr);
        std::abort();
    }
    return *installedServices;
}

bool Environment::installed() {
    return installedServices != nullptr;
}

}  // namespace platform
