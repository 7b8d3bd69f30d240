#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>

#include "setup/CameraSetup.h"
#include "setup/SetupView.h"

class QBoxLayout;
class QLabel;
class QPushButton;

namespace holvane {

class Spinner;
class SymbolView;

// The setup window: draws SetupView's content with Qt Widgets and sends the presses of its
// controls back to it. It is 458 points wide whatever the texts, as tall as its content, and
// cannot be resized; it redraws whenever the controller or the view announces a change.
class SetupWindow final : public QWidget {
  public:
    static constexpr int fixedWidth = 458;
    static constexpr int margin = 24;
    static constexpr int spacing = 17;
    static constexpr int headerSpacing = 13;

    SetupWindow(std::shared_ptr<CameraSetup> setup, std::function<void()> openSystemSettings,
                QWidget* parent = nullptr);
    ~SetupWindow() override;

    SetupView& view() { return *view_; }
    // Called each time the window is shown.
    void setShownHandler(std::function<void()> handler);
    // The button that shows a control, for those who press it by hand.
    QPushButton* button(SetupView::ControlId control) const;
    // The open removal confirmation, if any.
    QMessageBox* confirmation() const { return confirmation_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void build();
    void refresh();
    void showConfirmation(const SetupView::Confirmation& confirmation);
    void pressDefault();
    void fitHeight();

    std::unique_ptr<SetupView> view_;            // main
    CameraSetup::Observation setupObservation_;  // main
    SetupView::Observation viewObservation_;     // main
    std::function<void()> shown_;                // main

    // Children of the window, which owns them.
    SymbolView* icon_ = nullptr;                            // main
    QLabel* title_ = nullptr;                               // main
    QLabel* headline_ = nullptr;                            // main
    QWidget* errorLine_ = nullptr;                          // main
    QLabel* errorText_ = nullptr;                           // main
    QLabel* guidance_ = nullptr;                            // main
    QLabel* note_ = nullptr;                                // main
    Spinner* spinner_ = nullptr;                            // main
    std::map<SetupView::ControlId, QPushButton*> buttons_;  // main
    QPointer<QMessageBox> confirmation_;                    // main
};

}  // namespace holvane
