#pragma once

namespace sysext {

// How a request that did not fail ended: done now, or done once the machine restarts.
enum class RequestResult { completed = 0, willCompleteAfterReboot = 1 };

}  // namespace sysext
