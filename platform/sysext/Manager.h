#pragma once

#include <memory>

#include "platform/sysext/Request.h"

namespace sysext {

// The system-extension service that answers requests. Every submitted request is ended by a
// report, a completion or a failure delivered to its delegate on the request's queue (unless the
// service never answers at all); nothing arrives for a request after it has ended.
class Manager {
  public:
    virtual ~Manager() = default;

    virtual void submitRequest(std::shared_ptr<Request> request) = 0;

    // The installed environment's manager.
    static std::shared_ptr<Manager> sharedManager();
};

}  // namespace sysext
