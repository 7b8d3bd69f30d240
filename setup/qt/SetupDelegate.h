#pragma once

class QWidget;

namespace holvane {

// The application's delegate: what the application does when launching has finished and when
// its last window closes.
class SetupDelegate {
  public:
    // Brings the application's window to the front, even when another application is active.
    void applicationDidFinishLaunching(QWidget& window);
    // The application ends with its window.
    bool applicationShouldTerminateAfterLastWindowClosed() const;
};

}  // namespace holvane
