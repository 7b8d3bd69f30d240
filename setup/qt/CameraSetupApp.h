#pragma once

#include <functional>
#include <memory>

#include "setup/CameraSetup.h"
#include "setup/qt/SetupDelegate.h"

class QApplication;

namespace holvane {

class SetupWindow;

// The setup application: its delegate, its one controller (made on first use and kept for the
// life of the process) and its one window, titled "Holvane Camera", that runs the controller's
// launch check when it is shown and ends the application when it closes. There is no menu
// command for a new window, so no second window can be opened.
class CameraSetupApp {
  public:
    static constexpr const char* windowIdentifier = "camera-setup";

    // makeSetup makes the controller when it is first needed; the process's own by default.
    explicit CameraSetupApp(std::function<std::shared_ptr<CameraSetup>()> makeSetup = [] {
        return CameraSetup::make();
    });
    ~CameraSetupApp();
    CameraSetupApp(const CameraSetupApp&) = delete;
    CameraSetupApp& operator=(const CameraSetupApp&) = delete;

    const std::shared_ptr<CameraSetup>& setup();
    // The window, built on first use.
    SetupWindow& window();
    SetupDelegate& delegate() { return delegate_; }

    // Shows the window and runs the application's event loop until the window closes; 0 then.
    int run(QApplication& application);

  private:
    SetupDelegate delegate_;
    std::function<std::shared_ptr<CameraSetup>()> makeSetup_;
    std::shared_ptr<CameraSetup> setup_;   // main
    std::unique_ptr<SetupWindow> window_;  // main
};

}  // namespace holvane
