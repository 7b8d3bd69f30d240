#pragma once

#include <string>

namespace holvane {

namespace VideoSource {

// Why the physical camera could not be found, configured or checked, worded as one English
// sentence for whoever reports it.
struct Failure {
    enum class Kind { unavailable, disconnected };

    Kind kind = Kind::unavailable;
    std::string message;  // the sentence of an unavailable failure; empty for disconnected

    // The message of an unavailable failure; "The BRIO disconnected." for disconnected.
    std::string description() const;

    static Failure unavailable(std::string message);
    static Failure disconnected();

    friend bool operator==(const Failure&, const Failure&) = default;
};

}  // namespace VideoSource

}  // namespace holvane
