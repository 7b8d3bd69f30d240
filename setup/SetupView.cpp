/*
 * Maps the controller's flags to the texts and buttons of the window, and a press back to an
 * action. press() builds the content afresh and looks the control up in it, so the rules that
 * decide what is shown also decide what is accepted. Removal takes two presses: the first sets
 * confirmDisable_, which adds the confirmation to the content, and the second runs the request and
 * clears it.
 */
#include "setup/SetupView.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "platform/dispatch/Queue.h"

namespace holvane {

// Marks a translation key. lupdate finds the keys with
// -tr-function-alias QT_TRANSLATE_NOOP+=TRANSLATABLE.
#define TRANSLATABLE(context, text) text

namespace {

namespace text {
// The macro expands to its second argument, so each constant holds the English key itself;
// rewording one changes the key that lupdate extracts.
constexpr const char* title = TRANSLATABLE("SetupView", "Holvane Camera");
constexpr const char* approvalText = TRANSLATABLE(
    "SetupView",
    "In System Settings, open General → Login Items & Extensions → Camera Extensions. Enable "
    "Holvane Camera and keep this window open until macOS finishes.");
// The asterisks are part of the key and reach the content unchanged.
constexpr const char* usageText = TRANSLATABLE(
    "SetupView",
    "Choose the resolution and frame rate in Holvane, then select **Holvane Camera** in your "
    "video app. Restart video there to pick up a new format.");
constexpr const char* usageNote = TRANSLATABLE(
    "SetupView",
    "Only apps using Holvane Camera receive this stream. The extension uses the BRIO on demand, "
    "without a microphone or recording. Keep this app in Applications.");
constexpr const char* openSystemSettings = TRANSLATABLE("SetupView", "Open System Settings…");
constexpr const char* disable = TRANSLATABLE("SetupView", "Disable…");
constexpr const char* done = TRANSLATABLE("SetupView", "Done");
constexpr const char* close = TRANSLATABLE("SetupView", "Close");
constexpr const char* enableExtension = TRANSLATABLE("SetupView", "Enable Extension");
constexpr const char* updateExtension = TRANSLATABLE("SetupView", "Update Extension");
constexpr const char* confirmTitle = TRANSLATABLE("SetupView", "Disable Holvane Camera?");
constexpr const char* confirmMessage = TRANSLATABLE(
    "SetupView",
    "Any apps currently using Holvane Camera will lose video. The physical BRIO remains "
    "available.");
constexpr const char* disableExtension = TRANSLATABLE("SetupView", "Disable Extension");
}  // namespace text

// The first match wins, so the order is the priority. An enabled copy with an update available
// still reads "Checking camera extension…" while a request runs, and an error outranks everything
// else.
std::string headline(const CameraSetup& setup) {
    if (setup.error()) {
        return "Setup needs attention";
    }
    if (setup.needsRestart()) {
        return "Restart your Mac to finish";
    }
    if (setup.needsApproval()) {
        return "Allow the camera extension";
    }
    // Holds for any action, so enabling and disabling show this text too.
    if (setup.action()) {
        return "Checking camera extension…";
    }
    if (setup.needsUpdate()) {
        return "Update available";
    }
    if (setup.enabled()) {
        return "Camera extension enabled";
    }
    return "Use your BRIO in other apps";
}

}  // namespace

// setup must not be null, as content() dereferences it. Either function may be empty; its button
// then does nothing.
SetupView::SetupView(std::shared_ptr<CameraSetup> setup, std::function<void()> dismiss,
                     std::function<void()> openSystemSettings)
    : setup_(std::move(setup)),
      dismiss_(std::move(dismiss)),
      openSystemSettings_(std::move(openSystemSettings)) {}

SetupView::Content SetupView::content() const {
    const CameraSetup& setup = *setup_;
    const bool busy = setup.action().has_value();
    Content content;
    content.icon = setup.enabled() ? Symbol::videoBadgeCheckmark : Symbol::webCamera;
    content.title = text::title;
    content.headline = headline(setup);
    content.error = setup.error();

    // Approval is asked for while the request is still in flight, so this button stays active even
    // when busy.
    if (setup.needsApproval()) {
        content.guidance.text = text::approvalText;
        content.guidance.button = Control{ControlId::openSystemSettings, text::openSystemSettings};
    } else {
        content.guidance.text = text::usageText;
        content.guidance.note = text::usageNote;
    }

    content.buttons.showsSpinner = busy;
    // During a request the button stays visible but inactive. It is left out altogether while a
    // restart is pending.
    if (setup.enabled() && !setup.needsRestart()) {
        content.buttons.disable = Control{ControlId::disable, text::disable, !busy};
    }
    // The trailing buttons disappear while busy. Otherwise an enabled, current copy or a pending
    // restart gives Done alone; an enabled but outdated copy gives Close and Update Extension; no
    // enabled copy gives Close and Enable Extension. The last one in each case is the default
    // button.
    if (!busy) {
        if ((setup.enabled() && !setup.needsUpdate()) || setup.needsRestart()) {
            content.buttons.trailing.push_back(Control{ControlId::done, text::done, true, true});
        } else {
            content.buttons.trailing.push_back(Control{ControlId::close, text::close});
            content.buttons.trailing.push_back(
                setup.needsUpdate()
                    ? Control{ControlId::updateExtension, text::updateExtension, true, true}
                    : Control{ControlId::enableExtension, text::enableExtension, true, true});
        }
    }

    if (confirmDisable_) {
        // The flags after the title mean active, not default and destructive, so the Return key
        // does not trigger the removal.
        content.confirmation = Confirmation{
            text::confirmTitle, text::confirmMessage,
            Control{ControlId::disableExtension, text::disableExtension, true, false, true}};
    }
    return content;
}

// Collects the controls for the lookup in press(); the order is not that of the window. Inactive
// ones are included, so callers must test isEnabled.
std::vector<SetupView::Control> SetupView::Content::controls() const {
    std::vector<Control> shown = buttons.trailing;
    if (guidance.button) {
        shown.push_back(*guidance.button);
    }
    if (buttons.disable) {
        shown.push_back(*buttons.disable);
    }
    if (confirmation) {
        shown.push_back(confirmation->action);
    }
    return shown;
}

void SetupView::press(ControlId control) {
    assert(dispatch::Queue::main()->isCurrent());
    // Taken from the present state, not from what was last drawn. During a request, a late press
    // of Enable Extension finds no such control, and one of Disable… finds it inactive; both end
    // here.
    const std::vector<Control> controls = content().controls();
    auto pressed = std::ranges::find(controls, control, &Control::id);
    if (pressed == controls.end() || !pressed->isEnabled) {
        return;
    }
    switch (control) {
        case ControlId::openSystemSettings:
            if (openSystemSettings_) {
                openSystemSettings_();
            }
            return;
        case ControlId::disable:
            // Only opens the confirmation; nothing is submitted yet.
            setConfirmDisable(true);
            return;
        case ControlId::done:
        case ControlId::close:
            if (dismiss_) {
                dismiss_();
            }
            return;
        // Installing and updating are the same activation request; the two ids differ only in the
        // button's title.
        case ControlId::enableExtension:
        case ControlId::updateExtension:
            setup_->run(CameraSetup::Action::enable);
            return;
        case ControlId::disableExtension:
            // The confirmation closes even if run() refuses to submit; a refusal over the location
            // shows up as the controller's error.
            setup_->run(CameraSetup::Action::disable);
            setConfirmDisable(false);
            return;
    }
}

// May follow a press that already closed the confirmation; the second call then changes nothing.
void SetupView::confirmationClosed() {
    assert(dispatch::Queue::main()->isCurrent());
    setConfirmDisable(false);
}

SetupView::Observation SetupView::observe(std::function<void()> observer) {
    return observers_.observe(std::move(observer));
}

// Notifies only on a real change, after storing it, so an observer that calls content() gets the
// new state.
void SetupView::setConfirmDisable(bool value) {
    if (confirmDisable_ == value) {
        return;
    }
    confirmDisable_ = value;
    observers_.notify();
}

}  // namespace holvane
