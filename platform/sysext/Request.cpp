/*
 * Makes the three kinds of request and carries their delegate. Each factory differs only in the
 * Kind it passes on; kind, identifier and queue are then fixed, and only the delegate can change.
 * setDelegate takes no lock, so it must come before submission.
 */
#include "platform/sysext/Request.h"

#include <utility>

namespace sysext {

std::shared_ptr<Request> Request::propertiesRequest(std::string identifier,
                                                    std::shared_ptr<dispatch::Queue> queue) {
    return std::make_shared<Request>(Token{}, Kind::properties, std::move(identifier),
                                     std::move(queue));
}

std::shared_ptr<Request> Request::activationRequest(std::string identifier,
                                                    std::shared_ptr<dispatch::Queue> queue) {
    return std::make_shared<Request>(Token{}, Kind::activation, std::move(identifier),
                                     std::move(queue));
}

std::shared_ptr<Request> Request::deactivationRequest(std::string identifier,
                                                      std::shared_ptr<dispatch::Queue> queue) {
    return std::make_shared<Request>(Token{}, Kind::deactivation, std::move(identifier),
                                     std::move(queue));
}

// make_shared needs a public constructor; the private Token type keeps outside code from naming
// what it asks for.
Request::Request(Token, Kind kind, std::string identifier, std::shared_ptr<dispatch::Queue> queue)
    : kind_(kind), identifier_(std::move(identifier)), queue_(std::move(queue)) {}

void Request::setDelegate(std::weak_ptr<RequestDelegate> delegate) {
    delegate_ = std::move(delegate);
}

std::shared_ptr<RequestDelegate> Request::delegate() const {
    // The returned pointer keeps the delegate alive while the caller uses it.
    return delegate_.lock();
}

}  // namespace sysext
