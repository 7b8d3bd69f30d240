#pragma once

#include <memory>

// The process-wide platform services that the system reaches as singletons (the main queue and
// the other queues with the one clock they and the host times read, the default notification
// center, the standard user defaults, capture-device discovery and camera authorization, the
// system-extension manager, the camera service behind the framework's objects), gathered in
// one place. A process entry installs the real ones once; every test installs simulated ones for
// its own lifetime, so no state leaks from one test into the next.

namespace dispatch {
class Dispatcher;
}
namespace cmio {
class Service;
}
namespace foundation {
class NotificationCenter;
class UserDefaults;
}  // namespace foundation
namespace av {
class CaptureSystem;
}
namespace sysext {
class Manager;
}

namespace platform {

struct Services {
    std::shared_ptr<dispatch::Dispatcher> dispatcher;
    std::shared_ptr<foundation::NotificationCenter> notificationCenter;
    std::shared_ptr<foundation::UserDefaults> standardDefaults;
    std::shared_ptr<av::CaptureSystem> captureSystem;
    std::shared_ptr<sysext::Manager> extensionManager;
    std::shared_ptr<cmio::Service> cameraService;
};

// Installs a set of services for the lifetime of the object and puts back the set that was
// installed before. Environments nest; they are installed and removed on one thread.
class Environment {
  public:
    explicit Environment(Services services);
    ~Environment();
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    // The installed services. Asking with none installed is a programming error and aborts.
    static const Services& current();
    static bool installed();

  private:
    Services services_;
    const Services* previous_;
};

}  // namespace platform
