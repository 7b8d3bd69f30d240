#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "setup/CameraSetup.h"
#include "setup/ObservationRegistry.h"

namespace holvane {

// The content of the setup window, as a plain description derived from the controller each time
// it is asked: what the window shows (icon, headline, error line, guidance, button row, the
// removal confirmation) and what its controls do. Whatever draws it reads content() and sends
// presses back through press(); the only state of its own is whether the removal confirmation is
// open. Texts are the English keys of the "SetupView" translation context, except the headline
// and the controller's error, which are shown verbatim.
class SetupView {
  public:
    enum class Symbol { webCamera, videoBadgeCheckmark, exclamationmarkTriangle };
    enum class ControlId {
        openSystemSettings,
        disable,
        done,
        close,
        enableExtension,
        updateExtension,
        disableExtension
    };

    struct Control {
        ControlId id;
        std::string title;
        bool isEnabled = true;
        // The window's default button: the Return key presses it.
        bool isDefault = false;
        bool isDestructive = false;

        friend bool operator==(const Control&, const Control&) = default;
    };

    // Texts of the guidance pair under the error line.
    struct Guidance {
        std::string text;
        // Under the text: the settings button while approval is needed, otherwise a note.
        std::optional<Control> button;
        std::optional<std::string> note;

        friend bool operator==(const Guidance&, const Guidance&) = default;
    };

    struct ButtonRow {
        bool showsSpinner = false;
        std::optional<Control> disable;
        // After the flexible space, from left to right.
        std::vector<Control> trailing;

        friend bool operator==(const ButtonRow&, const ButtonRow&) = default;
    };

    struct Confirmation {
        std::string title;
        std::string message;
        Control action;

        friend bool operator==(const Confirmation&, const Confirmation&) = default;
    };

    struct Content {
        Symbol icon = Symbol::webCamera;
        std::string title;
        std::string headline;
        std::optional<std::string> error;
        Guidance guidance;
        ButtonRow buttons;
        std::optional<Confirmation> confirmation;

        // Every control shown, active or not, the confirmation's included.
        std::vector<Control> controls() const;

        friend bool operator==(const Content&, const Content&) = default;
    };

    static constexpr std::string_view translationContext = "SetupView";

    // dismiss closes the window; openSystemSettings opens the settings where the user allows
    // camera extensions.
    SetupView(std::shared_ptr<CameraSetup> setup, std::function<void()> dismiss,
              std::function<void()> openSystemSettings);

    Content content() const;
    const std::shared_ptr<CameraSetup>& setup() const { return setup_; }
    bool confirmDisable() const { return confirmDisable_; }

    // A control was pressed. Presses of controls that the content does not show, or shows
    // inactive, are ignored: a press can arrive after the content changed.
    void press(ControlId control);
    // The removal confirmation was closed, whichever way.
    void confirmationClosed();

    // Announces changes of the view's own state; the controller announces its own.
    using Observation = ObservationRegistry<>::Observation;
    [[nodiscard]] Observation observe(std::function<void()> observer);

  private:
    void setConfirmDisable(bool value);

    const std::shared_ptr<CameraSetup> setup_;
    const std::function<void()> dismiss_;
    const std::function<void()> openSystemSettings_;
    bool confirmDisable_ = false;      // main
    ObservationRegistry<> observers_;  // main
};

}  // namespace holvane
