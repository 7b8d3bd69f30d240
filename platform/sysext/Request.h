#pragma once

#include <memory>
#include <string>

#include "platform/dispatch/Queue.h"

namespace sysext {

class RequestDelegate;

// One question to the system-extension service about one extension, named by its bundle
// identifier: report its installed copies, install (or update) it, or remove it. Its delegate's
// callbacks arrive on the queue the request was made with. The request holds its delegate weakly,
// so that the delegate may hold the request it waits for.
class Request {
    struct Token {};

  public:
    enum class Kind { properties, activation, deactivation };

    static std::shared_ptr<Request> propertiesRequest(std::string identifier,
                                                      std::shared_ptr<dispatch::Queue> queue);
    static std::shared_ptr<Request> activationRequest(std::string identifier,
                                                      std::shared_ptr<dispatch::Queue> queue);
    static std::shared_ptr<Request> deactivationRequest(std::string identifier,
                                                        std::shared_ptr<dispatch::Queue> queue);

    Request(Token, Kind kind, std::string identifier, std::shared_ptr<dispatch::Queue> queue);
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    Kind kind() const { return kind_; }
    const std::string& identifier() const { return identifier_; }
    const std::shared_ptr<dispatch::Queue>& queue() const { return queue_; }

    // Set before the request is submitted; read by the service on the request's queue.
    void setDelegate(std::weak_ptr<RequestDelegate> delegate);
    // The delegate, or null once it is gone.
    std::shared_ptr<RequestDelegate> delegate() const;

  private:
    const Kind kind_;
    const std::string identifier_;
    const std::shared_ptr<dispatch::Queue> queue_;
    std::weak_ptr<RequestDelegate> delegate_;  // request queue
};

}  // namespace sysext
