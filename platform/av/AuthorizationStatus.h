#pragma once

namespace av {

// Whether this process may use the camera. Only `authorized` lets a capture session deliver frames;
// `notDetermined` means the user has not been asked yet and an access request will ask.
enum class AuthorizationStatus { notDetermined, restricted, denied, authorized };

}  // namespace av
