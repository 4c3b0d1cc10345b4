#include "ui/review/ProgressSpinner.h"

#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ui/kit/Theme.h"

namespace gw {

namespace {
constexpr int spokes = 12;
}

ProgressSpinner::ProgressSpinner(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_->setInterval(80);
    connect(timer_, &QTimer::timeout, this, [this] {
        phase_ = (phase_ + 1) % spokes;
        update();
    });
}

void ProgressSpinner::startAnimation() { timer_->start(); }
void ProgressSpinner::stopAnimation() { timer_->stop(); }
bool ProgressSpinner::isAnimating() const { return timer_->isActive(); }

void ProgressSpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    const double outer = std::min(width(), height()) / 2.0;
    const double stroke = std::max(1.5, outer / 5.0);
    for (int i = 0; i < spokes; ++i) {
        // The spoke at the phase is the darkest; the ones behind it fade.
        const double age = double((phase_ - i + spokes) % spokes) / spokes;
        QColor color = Theme::inkSoft.color();
        color.setAlphaF(float(0.18 + 0.82 * (1.0 - age)));
        painter.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap));
        const double angle = 2 * std::numbers::pi * i / spokes - std::numbers::pi / 2;
        const QPointF direction(std::cos(angle), std::sin(angle));
        painter.drawLine(centre + direction * outer * 0.5, centre + direction * (outer - stroke / 2));
    }
}

}  // namespace gw
