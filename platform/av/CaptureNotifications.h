#pragma once

#include <string>

namespace av {

// Names of the capture framework's notifications on the default notification center
// (foundation::NotificationCenter). The object of each is given beside it; observers filter on it.

// A running session failed. Object: the CaptureSession.
inline const std::string captureSessionRuntimeErrorNotification = "av.CaptureSessionRuntimeError";
// A session stopped delivering frames for a while (another client took the camera, the system
// paused it); it keeps running and frames resume on their own. Object: the CaptureSession.
inline const std::string captureSessionWasInterruptedNotification =
    "av.CaptureSessionWasInterrupted";
// A device was plugged in while the process runs. Object: the new CaptureDevice.
inline const std::string captureDeviceWasConnectedNotification = "av.CaptureDeviceWasConnected";
// A device went away; it stays disconnected for good. Object: the CaptureDevice.
inline const std::string captureDeviceWasDisconnectedNotification =
    "av.CaptureDeviceWasDisconnected";

}  // namespace av
