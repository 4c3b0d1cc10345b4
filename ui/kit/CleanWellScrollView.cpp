#include "ui/kit/CleanWellScrollView.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFrame>
#include <QPainter>
#include <QPainterPath>

#include "ui/kit/Appearance.h"
#include "ui/kit/Theme.h"

namespace gw {

namespace {
constexpr double cornerRadius = 10;
}

CleanWellScrollView::CleanWellScrollView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    connect(qApp, &QApplication::focusChanged, this, [this] { syncFocus(); });
}

void CleanWellScrollView::setDocumentView(QWidget* view) {
    if (view_ && view_ != view) view_->deleteLater();
    view_ = view;
    if (!view) return;
    view->setParent(this);
    if (auto* frame = qobject_cast<QFrame*>(view)) frame->setFrameShape(QFrame::NoFrame);
    view->setAutoFillBackground(false);
    if (auto* area = qobject_cast<QAbstractScrollArea*>(view)) {
        area->viewport()->setAutoFillBackground(false);
        area->setAutoFillBackground(false);
    }
    QPalette clear = view->palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    clear.setColor(QPalette::Window, Qt::transparent);
    view->setPalette(clear);
    view->setGeometry(rect().adjusted(contentInset, contentInset, -contentInset, -contentInset));
    view->show();
    syncFocus();
}

void CleanWellScrollView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (view_) view_->setGeometry(rect().adjusted(contentInset, contentInset, -contentInset, -contentInset));
}

void CleanWellScrollView::syncFocus() {
    QWidget* focus = QApplication::focusWidget();
    const bool now = focus && (focus == this || isAncestorOf(focus));
    if (now == focused_) return;
    focused_ = now;
    update();
}

void CleanWellScrollView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppearanceKind kind = Appearance::shared().current();
    const double width = focused_ ? 2 : 1;
    const QRectF outline = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
    painter.setBrush(Theme::groundRaised.resolved(kind));
    painter.setPen(QPen(focused_ ? Theme::accent.resolved(kind) : Theme::line.resolved(kind), width));
    painter.drawRoundedRect(outline, cornerRadius, cornerRadius);
}

}  // namespace gw
