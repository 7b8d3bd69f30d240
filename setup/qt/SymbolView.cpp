/*
 * Paints one of three symbols from vector shapes, in the colour it was given or, if that is
 * invalid, the palette's highlight. paintEvent() makes a transparent image at the screen's pixel
 * density, scales it so that the drawing box fills the symbol's size, and lets one of the drawing
 * functions paint into it. The image is then copied to the middle of the widget. The setters only
 * store a value and ask for a repaint.
 */
#include "setup/qt/SymbolView.h"

#include <QPainter>
#include <QPainterPath>

namespace holvane {

namespace {

// Each drawing works in a 30 × 30 box; the painter scales it to the symbol's size.
constexpr qreal box = 30;

// The head's circle ends at y = 12 + 11 = 23, where the neck begins, so the two have to move
// together.
void drawWebCamera(QPainter& painter, const QColor& color) {
    QPen pen(color, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Head with its lens.
    painter.drawEllipse(QPointF(15, 12), 11, 11);
    painter.setBrush(color);
    painter.drawEllipse(QPointF(15, 12), 4.6, 4.6);
    // Without this the open curve of the foot would be filled as a closed shape.
    painter.setBrush(Qt::NoBrush);
    // Neck and foot.
    painter.drawLine(QPointF(15, 23), QPointF(15, 26));
    QPainterPath foot;
    foot.moveTo(7, 29);
    foot.quadTo(15, 24.8, 23, 29);
    painter.drawPath(foot);
}

void drawVideoBadgeCheckmark(QPainter& painter, const QColor& color) {
    // Camera body and the lens housing on its right.
    QPainterPath body;
    body.addRoundedRect(QRectF(1.5, 7.5, 18, 14), 3.5, 3.5);
    QPainterPath lens;
    // The housing starts at x = 21 and the body ends at 19.5, which leaves a gap of 1.5 between
    // them.
    lens.moveTo(21, 12.5);
    lens.lineTo(28, 8.5);
    lens.lineTo(28, 20.5);
    lens.lineTo(21, 16.5);
    lens.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(body.united(lens));

    // The badge is cut out of the camera and filled, with a check knocked out of it.
    const QPointF centre(22, 22);
    // Clear erases whatever the brush colour is. A hole of radius 8 under a disc of 6.3 leaves a
    // transparent ring 1.7 wide around the badge.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.drawEllipse(centre, 8, 8);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setBrush(color);
    painter.drawEllipse(centre, 6.3, 6.3);
    QPen check(Qt::transparent, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.setPen(check);
    painter.setBrush(Qt::NoBrush);
    QPainterPath mark;
    mark.moveTo(19.2, 22.2);
    mark.lineTo(21.3, 24.3);
    mark.lineTo(25, 19.8);
    painter.drawPath(mark);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void drawExclamationmarkTriangle(QPainter& painter, const QColor& color) {
    QPainterPath triangle;
    triangle.moveTo(15, 3);
    triangle.lineTo(28, 26);
    triangle.lineTo(2, 26);
    triangle.closeSubpath();
    painter.setPen(QPen(color, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(triangle);
    painter.setPen(QPen(color, 3.0, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(15, 11), QPointF(15, 18));
    // The round cap turns the point into a dot 3 units across, as wide as the bar above it.
    painter.drawPoint(QPointF(15, 22.5));
}

}  // namespace

SymbolView::SymbolView(SetupView::Symbol symbol, int size, QWidget* parent)
    : QWidget(parent), symbol_(symbol), size_(size) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolView::setSymbol(SetupView::Symbol symbol) {
    // The window sets the symbol on every refresh, so an unchanged one is not repainted.
    if (symbol_ != symbol) {
        symbol_ = symbol;
        update();
    }
}

void SymbolView::setColor(QColor color) {
    color_ = color;
    update();
}

QSize SymbolView::sizeHint() const {
    return QSize(size_, size_);
}

void SymbolView::paintEvent(QPaintEvent*) {
    // Drawn into a layer of its own, so that the badge's cut-out clears only the symbol.
    const qreal ratio = devicePixelRatioF();
    // Size 30 at a ratio of 2 gives 60 by 60 pixels, while the painter goes on working in logical
    // units.
    QImage layer(QSize(size_, size_) * ratio, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    {
        // This painter ends with its block, before the layer is drawn onto the widget.
        QPainter painter(&layer);
        painter.setRenderHint(QPainter::Antialiasing);
        // The box is a qreal, so size 15 scales by 0.5 and not by an integer zero.
        painter.scale(size_ / box, size_ / box);
        const QColor color = color_.isValid() ? color_ : palette().color(QPalette::Highlight);
        switch (symbol_) {
            case SetupView::Symbol::webCamera:
                drawWebCamera(painter, color);
                break;
            case SetupView::Symbol::videoBadgeCheckmark:
                drawVideoBadgeCheckmark(painter, color);
                break;
            case SetupView::Symbol::exclamationmarkTriangle:
                drawExclamationmarkTriangle(painter, color);
                break;
        }
    }
    QPainter painter(this);
    // A symbol of size 30 in a widget 44 wide starts at x = 7.
    painter.drawImage(QPointF((width() - size_) / 2.0, (height() - size_) / 2.0), layer);
}

}  // namespace holvane
