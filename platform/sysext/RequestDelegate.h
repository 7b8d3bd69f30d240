#pragma once

#include <memory>
#include <vector>

#include "platform/sysext/Error.h"
#include "platform/sysext/ExtensionProperties.h"
#include "platform/sysext/ReplacementAction.h"
#include "platform/sysext/RequestResult.h"

namespace sysext {

class Request;

// What a request tells the object that submitted it. Every call arrives on the request's queue.
// A request ends with exactly one of foundProperties, didFinishWithResult or didFailWithError;
// before that an activation may ask actionForReplacingExtension and send
// requestNeedsUserApproval.
class RequestDelegate {
  public:
    virtual ~RequestDelegate() = default;

    virtual ReplacementAction actionForReplacingExtension(const std::shared_ptr<Request>& request,
                                                          const ExtensionProperties& existing,
                                                          const ExtensionProperties& extension) = 0;
    virtual void requestNeedsUserApproval(const std::shared_ptr<Request>& request) = 0;
    virtual void foundProperties(const std::shared_ptr<Request>& request,
                                 const std::vector<ExtensionProperties>& properties) = 0;
    virtual void didFinishWithResult(const std::shared_ptr<Request>& request,
                                     RequestResult result) = 0;
    virtual void didFailWithError(const std::shared_ptr<Request>& request, const Error& error) = 0;
};

}  // namespace sysext
