#pragma once

#include <memory>

#include "platform/dispatch/Queue.h"

namespace cmio {

class Device;

// One attempt to add a device to a provider or to remove it, as the host saw it.
struct RegistrationEvent {
    enum class Kind { add, remove };

    Kind kind = Kind::add;
    std::weak_ptr<Device> device;
    bool accepted = false;
    dispatch::Time time{};
};

}  // namespace cmio
