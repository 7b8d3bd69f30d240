/*
 * Paints eight spokes around the widget's centre and moves the darkest one on every 100 ms, so a
 * full turn takes 0.8 seconds. The timer runs only between show and hide events, and the step is
 * kept for the next show.
 */
#include "setup/qt/Spinner.h"

#include <QPainter>

namespace holvane {

namespace {
constexpr int spokes = 8;
}

Spinner::Spinner(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    timer_.setInterval(100);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % spokes;
        update();
    });
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const qreal radius = std::min(width(), height()) / 2.0;
    QColor color = palette().color(QPalette::WindowText);
    for (int i = 0; i < spokes; ++i) {
        // The spoke at the current step is darkest; the ones behind it fade.
        const int age = (step_ - i + spokes) % spokes;
        // Opacity falls from 1 at age 0 to 0.25 at age 7. At step 2, spoke 3 has age (2 - 3 + 8) %
        // 8 = 7 and is faintest.
        color.setAlphaF(1.0 - 0.75 * age / (spokes - 1));
        painter.setPen(QPen(color, radius / 4.5, Qt::SolidLine, Qt::RoundCap));
        painter.save();
        painter.rotate(360.0 * i / spokes);
        painter.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius * 0.9));
        painter.restore();
    }
}

void Spinner::showEvent(QShowEvent*) {
    timer_.start();
}

void Spinner::hideEvent(QHideEvent*) {
    timer_.stop();
}

}  // namespace holvane
