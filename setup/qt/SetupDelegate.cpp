/*
 * Shows, raises and activates the window once launching is done, and has the application end with
 * its last window, both on the main queue.
 */
#include "setup/qt/SetupDelegate.h"

#include <QWidget>
#include <cassert>

#include "platform/dispatch/Queue.h"

namespace holvane {

void SetupDelegate::applicationDidFinishLaunching(QWidget& window) {
    assert(dispatch::Queue::main()->isCurrent());
    window.show();
    window.raise();
    window.activateWindow();
}

bool SetupDelegate::applicationShouldTerminateAfterLastWindowClosed() const {
    assert(dispatch::Queue::main()->isCurrent());
    return true;
}

}  // namespace holvane
