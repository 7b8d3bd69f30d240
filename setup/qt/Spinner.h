#pragma once

#include <QTimer>
#include <QWidget>

namespace holvane {

// A small indeterminate progress spinner: spokes that turn while it is visible.
class Spinner final : public QWidget {
  public:
    explicit Spinner(QWidget* parent = nullptr);

    QSize sizeHint() const override { return QSize(16, 16); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    QTimer timer_;  // main
    int step_ = 0;  // main
};

}  // namespace holvane
