/*
 * Makes the controller and its window on demand, on the main queue, and runs Qt's event loop
 * around them. run() asks for the window, which in turn asks for the controller, so both exist
 * before the loop starts. The delegate then shows the window from inside the loop, and showing it
 * starts the controller.
 */
#include "setup/qt/CameraSetupApp.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>
#include <cassert>
#include <utility>

#include "platform/dispatch/Queue.h"
#include "setup/qt/SetupWindow.h"
#include "setup/qt/SystemSettings.h"

namespace holvane {

CameraSetupApp::CameraSetupApp(std::function<std::shared_ptr<CameraSetup>()> makeSetup)
    : makeSetup_(std::move(makeSetup)) {}

// Defaulted here because unique_ptr needs the complete SetupWindow, which the header only
// declares.
CameraSetupApp::~CameraSetupApp() = default;

const std::shared_ptr<CameraSetup>& CameraSetupApp::setup() {
    assert(dispatch::Queue::main()->isCurrent());
    if (!setup_) {
        setup_ = makeSetup_();
    }
    return setup_;
}

SetupWindow& CameraSetupApp::window() {
    assert(dispatch::Queue::main()->isCurrent());
    if (!window_) {
        window_ = std::make_unique<SetupWindow>(setup(), [] { SystemSettings::openLoginItems(); });
        window_->setObjectName(QString::fromLatin1(windowIdentifier));
        window_->setWindowTitle(QCoreApplication::translate("SetupView", "Holvane Camera"));
        window_->setWindowFlag(Qt::WindowMaximizeButtonHint, false);
        window_->setShownHandler([this] {
            assert(dispatch::Queue::main()->isCurrent());
            setup()->start();
        });
    }
    return *window_;
}

int CameraSetupApp::run(QApplication& application) {
    application.setQuitOnLastWindowClosed(
        delegate_.applicationShouldTerminateAfterLastWindowClosed());
    SetupWindow& shown = window();
    // Launching has finished once the event loop runs.
    QTimer::singleShot(0, &shown,
                       [this, &shown] { delegate_.applicationDidFinishLaunching(shown); });
    application.exec();
    return 0;
}

}  // namespace holvane
