/*
 * Writes the status text and translates between states and their raw names. The names form part of
 * the property's value, so renaming one changes what a reader of the property receives.
 */
#include "extension/core/CameraStatus.h"

namespace holvane {

std::string CameraStatus::propertyValue() const {
    return std::string(rawValue(state)) + "|" + storedValue(current);
}

std::string_view CameraStatus::rawValue(State state) {
    switch (state) {
        case State::idle:
            return "idle";
        case State::starting:
            return "starting";
        case State::streaming:
            return "streaming";
        case State::repeating:
            return "repeating";
        case State::permission:
            return "permission";
        case State::disconnected:
            return "disconnected";
        case State::unsupported:
            return "unsupported";
        case State::interrupted:
            return "interrupted";
        case State::failed:
            return "failed";
    }
    // Reached only by a value outside the enumeration, which then reads as a failure.
    return "failed";
}

std::optional<CameraStatus::State> CameraStatus::stateFromRawValue(std::string_view text) {
    // Searches through rawValue(), so both directions share one table of names; a new state must
    // also join allStates to be found here.
    for (const State state : allStates) {
        if (rawValue(state) == text) {
            return state;
        }
    }
    return std::nullopt;
}

}  // namespace holvane
