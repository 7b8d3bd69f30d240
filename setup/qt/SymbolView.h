#pragma once

#include <QColor>
#include <QWidget>

#include "setup/SetupView.h"

namespace holvane {

// One of the window's symbols, drawn by hand in a single colour (the desktop's icon themes have
// no camera with a check badge, and hand drawings look the same on every machine). The symbol
// fills a square of the given size, centred in the widget.
class SymbolView final : public QWidget {
  public:
    SymbolView(SetupView::Symbol symbol, int size, QWidget* parent = nullptr);

    void setSymbol(SetupView::Symbol symbol);
    SetupView::Symbol symbol() const { return symbol_; }
    // The colour to draw in; the palette's accent colour when none is set.
    void setColor(QColor color);

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    SetupView::Symbol symbol_;  // main
    int size_;                  // main
    QColor color_;              // main
};

}  // namespace holvane
