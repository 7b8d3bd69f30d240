#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "extension/core/CameraOutput.h"

namespace holvane {

// What the virtual camera is doing and the output in effect, as the read-only status property
// shows it to the controlling application: "streaming|1:0:1920:1080:30000".
struct CameraStatus {
    // In case-number order 0 to 8; the raw text of each is its name.
    enum class State {
        idle,
        starting,
        streaming,
        repeating,
        permission,
        disconnected,
        unsupported,
        interrupted,
        failed,
    };

    static constexpr std::array<State, 9> allStates = {
        State::idle,        State::starting,    State::streaming,
        State::repeating,   State::permission,  State::disconnected,
        State::unsupported, State::interrupted, State::failed,
    };

    State state = State::idle;
    CameraOutput current = CameraOutput::standard;

    // The raw text of `state`, "|", then the stored form of `current`.
    std::string propertyValue() const;

    static std::string_view rawValue(State state);
    // The state whose raw text is exactly `text`; nothing for any other text.
    static std::optional<State> stateFromRawValue(std::string_view text);

    friend bool operator==(const CameraStatus&, const CameraStatus&) = default;
};

}  // namespace holvane
