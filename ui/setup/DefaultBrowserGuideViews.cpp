#include "ui/setup/DefaultBrowserGuideViews.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <cmath>

#include "stores/Localization.h"
#include "ui/kit/AccessibleRole.h"
#include "ui/kit/BrandMark.h"
#include "ui/kit/ColorWithAlpha.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"
#include "ui/kit/WindowText.h"

namespace gw {

namespace {

constexpr double cardInset = 14;
constexpr double stackSpacing = 8;
constexpr double rowHeight = 36;
constexpr double menuHeight = 24;

QFont headingFont() { return Fonts::system(11.5, QFont::DemiBold); }
QFont detailFont() { return Fonts::system(11.5); }
QFont rowFont() { return Fonts::system(13); }
QFont menuFont() { return Fonts::system(11.5, QFont::DemiBold); }

QString heading() { return text("Default Applications"); }
QString detail() { return text("Mail \u00b7 Files \u00b7 Music \u00b7 Video"); }
QString rowLabel() { return text("Web browser"); }
QString appName() { return QStringLiteral("Glintwatch"); }

void strokeRounded(QPainter& painter, const QRectF& rect, double radius, const QColor& fill, const QColor& stroke,
                   double width) {
    const QRectF inner = rect.adjusted(width / 2, width / 2, -width / 2, -width / 2);
    QPainterPath path;
    path.addRoundedRect(inner, radius, radius);
    painter.fillPath(path, fill);
    painter.setPen(QPen(stroke, width));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

}  // namespace

// MARK: DefaultBrowserGuidePanel

DefaultBrowserGuidePanel::DefaultBrowserGuidePanel(QWidget* parent) : QWidget(parent) {}

void DefaultBrowserGuidePanel::cancelOperation() {
    if (onCancel) onCancel();
}

void DefaultBrowserGuidePanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::ground.color());
}

// MARK: SettingsMockView

SettingsMockView::SettingsMockView(double width, QWidget* parent) : QWidget(parent), width_(width) {
    setFixedSize(sizeHint());
    AccessibleRole::set(this, QAccessible::Graphic);
    setAccessibleName(text("In your desktop\u2019s settings, under Default Applications, a \u201cWeb browser\u201d menu "
                           "\u2014 set it to Glintwatch."));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

double SettingsMockView::headingHeight() const { return std::ceil(QFontMetricsF(headingFont()).height()); }
double SettingsMockView::detailHeight() const { return std::ceil(QFontMetricsF(detailFont()).height()); }

QSize SettingsMockView::sizeHint() const {
    const double height = cardInset + headingHeight() + stackSpacing + detailHeight() + stackSpacing + rowHeight + cardInset;
    return QSize(int(std::ceil(width_)), int(std::ceil(height)));
}

QRectF SettingsMockView::cardRect() const { return QRectF(0, 0, width(), height()); }

QRectF SettingsMockView::rowRect() const {
    const double top = cardInset + headingHeight() + stackSpacing + detailHeight() + stackSpacing;
    return QRectF(cardInset, top, width() - 2 * cardInset, rowHeight);
}

QRectF SettingsMockView::menuRect() const {
    const QRectF row = rowRect();
    const QFontMetricsF metrics(menuFont());
    // Mark, name and chevron with their gaps: 8 + 15 + 6 + name + 8 + 12 + 8.
    const double width = 8 + 15 + 6 + std::ceil(metrics.horizontalAdvance(appName())) + 8 + 12 + 8;
    return QRectF(row.right() - 8 - width, row.center().y() - menuHeight / 2, width, menuHeight);
}

void SettingsMockView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const double ratio = devicePixelRatioF();

    strokeRounded(painter, cardRect(), 10, Theme::groundSunken.color(), Theme::line.color(), 1);

    double y = cardInset;
    painter.setFont(headingFont());
    painter.setPen(Theme::inkMute.color());
    painter.drawText(QRectF(cardInset, y, width() - 2 * cardInset, headingHeight()), Qt::AlignLeft | Qt::AlignVCenter,
                     heading());
    y += headingHeight() + stackSpacing;
    painter.setFont(detailFont());
    painter.setPen(withAlpha(Theme::inkMute, 0.55));
    painter.drawText(QRectF(cardInset, y, width() - 2 * cardInset, detailHeight()), Qt::AlignLeft | Qt::AlignVCenter,
                     detail());

    const QRectF row = rowRect();
    strokeRounded(painter, row, 7, withAlpha(Theme::accent, 0.13), Theme::accent.color(), 2);
    const QRectF menu = menuRect();
    painter.setFont(rowFont());
    painter.setPen(Theme::ink.color());
    painter.drawText(QRectF(row.left() + 8, row.top(), menu.left() - row.left() - 16, row.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, rowLabel());

    strokeRounded(painter, menu, 7, Theme::ground.color(), Theme::line.color(), 1);
    double x = menu.left() + 8;
    const QRectF markBox(x, menu.center().y() - 7.5, 15, 15);
    if (const std::optional<QImage> mark = BrandMark::mark(15, ratio)) {
        const QSizeF size = mark->deviceIndependentSize().scaled(markBox.size(), Qt::KeepAspectRatio);
        painter.drawImage(QRectF(markBox.center().x() - size.width() / 2, markBox.center().y() - size.height() / 2,
                                 size.width(), size.height()),
                          *mark);
    }
    x = markBox.right() + 6;
    painter.setFont(menuFont());
    painter.setPen(Theme::ink.color());
    const double nameWidth = std::ceil(QFontMetricsF(menuFont()).horizontalAdvance(appName()));
    painter.drawText(QRectF(x, menu.top(), nameWidth + 1, menu.height()), Qt::AlignLeft | Qt::AlignVCenter, appName());
    const QRectF chevron(menu.right() - 8 - 12, menu.center().y() - 6, 12, 12);
    const QImage glyph =
        Symbols::image(QStringLiteral("chevron.up.chevron.down"), 12, SymbolWeight::semibold, Theme::inkMute.color(), ratio);
    if (!glyph.isNull()) painter.drawImage(chevron, glyph);
}

// MARK: NumberDisc

NumberDisc::NumberDisc(int number, QWidget* parent) : QWidget(parent), number_(number) {
    setFixedSize(22, 22);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void NumberDisc::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(Theme::accent, 0.15));
    painter.drawEllipse(QRectF(rect()));
    painter.setFont(Fonts::system(11.5, QFont::Bold));
    painter.setPen(Theme::accent.color());
    painter.drawText(QRectF(rect()), Qt::AlignCenter, QString::number(number_));
}

// MARK: Spinner

Spinner::Spinner(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
    setFixedSize(14, 14);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_->setInterval(80);
    connect(timer_, &QTimer::timeout, this, [this] {
        phase_ = (phase_ + 1) % 12;
        update();
    });
}

void Spinner::startAnimation() { timer_->start(); }
void Spinner::stopAnimation() { timer_->stop(); }
bool Spinner::isAnimating() const { return timer_->isActive(); }

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    const double outer = std::min(width(), height()) / 2.0;
    for (int i = 0; i < 12; ++i) {
        const double fade = double((i - phase_ + 12) % 12) / 12.0;
        QColor color = Theme::inkMute.color();
        color.setAlphaF(float(0.2 + 0.8 * (1.0 - fade)));
        painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
        const double angle = (2 * M_PI * i) / 12.0 - M_PI / 2;
        const QPointF direction(std::cos(angle), std::sin(angle));
        painter.drawLine(centre + direction * outer * 0.45, centre + direction * (outer - 1));
    }
}

}  // namespace gw
