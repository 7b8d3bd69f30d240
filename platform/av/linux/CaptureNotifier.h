#pragma once

#include <memory>
#include <string>

namespace av {

// Posts the capture framework's notifications on the installed default center, from whichever
// thread noticed (the capture thread, the hot-plug watcher); nothing when no environment or center
// is installed, as while the process entry is still building its services.
struct CaptureNotifier {
    static void post(const std::string& name, const std::shared_ptr<const void>& object);
};

}  // namespace av
