#include "ui/setup/ProblemReportWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QWidget>

#include <cmath>
#include <functional>

#include "stores/Localization.h"
#include "ui/kit/AccessibleWindow.h"
#include "ui/kit/OverlayScroller.h"
#include "ui/kit/Theme.h"
#include "ui/kit/VisibleWindowGeometry.h"
#include "ui/kit/WindowPlacement.h"
#include "ui/setup/ProblemReportView.h"

namespace gw {

// The window itself: titled and closable only, painted in the theme's ground colour.
class ProblemReportWindowFrame final : public QWidget {
public:
    ProblemReportWindowFrame()
        : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    std::function<void()> onEscape;
    std::function<void()> onReturn;
    std::function<void()> onClose;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::ground.color());
    }

    bool event(QEvent* event) override {
        // Seen before any child: the keys of Cancel and Send work wherever the focus is.
        if (event->type() == QEvent::ShortcutOverride) {
            auto* key = static_cast<QKeyEvent*>(event);
            const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
            if (modifiers == Qt::NoModifier && key->key() == Qt::Key_Escape) {
                event->accept();
                return true;
            }
        }
        return QWidget::event(event);
    }

    void keyPressEvent(QKeyEvent* event) override {
        const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
        if (modifiers == Qt::NoModifier && event->key() == Qt::Key_Escape) {
            event->accept();
            run(onEscape);
            return;
        }
        if (modifiers == Qt::NoModifier && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
            event->accept();
            run(onReturn);
            return;
        }
        QWidget::keyPressEvent(event);
    }

    void closeEvent(QCloseEvent* event) override {
        if (isVisible()) run(onClose);
        QWidget::closeEvent(event);
    }

private:
    static void run(const std::function<void()>& callback) {
        const std::function<void()> copy = callback;
        if (copy) copy();
    }
};

ProblemReportWindow::ProblemReportWindow(ProblemReportHost* host, const ProblemReport& reportSansLog,
                                         const std::optional<ProblemReport>& reportWithLog,
                                         const std::optional<std::string>& prefill)
    : host_(host) {
    window_ = new ProblemReportWindowFrame();
    AccessibleWindow::apply(window_);
    window_->setWindowTitle(QString::fromStdString(T("Report a Problem")));
    window_->resize(int(width), 620);

    scrollView_ = new QScrollArea(window_);
    scrollView_->setFrameShape(QFrame::NoFrame);
    // Not a stop of its own: Tab goes to the controls inside, which it scrolls into view.
    scrollView_->setFocusPolicy(Qt::NoFocus);
    scrollView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scrollView_->setWidgetResizable(false);
    scrollView_->setAutoFillBackground(false);
    scrollView_->viewport()->setAutoFillBackground(false);
    scrollView_->setGeometry(window_->rect());
    OverlayScroller::apply(scrollView_);

    page_ = new ProblemReportView(host_, reportSansLog, reportWithLog);
    page_->build(QString());
    if (prefill && !prefill->empty()) page_->setPrefill(QString::fromStdString(*prefill));
    scrollView_->setWidget(page_);
    // The window paints the ground; the scroll area would fill the form in the platform's colour.
    page_->setAutoFillBackground(false);

    QPointer<ProblemReportWindow> weak(this);
    page_->done = [weak] {
        if (weak && weak->window_) weak->window_->close();
    };
    page_->onResize = [weak](double height) {
        if (weak) weak->fit(height);
    };
    window_->onEscape = [weak] {
        if (weak && weak->page_) weak->page_->escape();
    };
    window_->onReturn = [weak] {
        if (weak && weak->page_) weak->page_->submit();
    };
    window_->onClose = [weak] {
        if (weak) weak->windowWillClose();
    };
    fit(page_->contentHeight());
}

ProblemReportWindow::~ProblemReportWindow() {
    if (!window_) return;
    // Released while the application is being torn down (quit with the window open): Qt is then
    // destroying its queued events under its own lock, and posting another would never return.
    // The process is ending; the window goes with it.
    if (QCoreApplication::closingDown()) return;
    // The window may be in the middle of closing: it goes on a later turn, and nothing it does
    // from here reaches this object.
    window_->onEscape = nullptr;
    window_->onReturn = nullptr;
    window_->onClose = nullptr;
    if (page_) {
        page_->done = nullptr;
        page_->onResize = nullptr;
    }
    window_->hide();
    window_->deleteLater();
}

QWidget* ProblemReportWindow::window() const { return window_; }

void ProblemReportWindow::update(const ProblemReport& reportSansLog, const std::optional<ProblemReport>& reportWithLog) {
    if (page_) page_->update(reportSansLog, reportWithLog);
}

void ProblemReportWindow::fit(double height) {
    if (!window_ || !page_) return;
    page_->resize(int(width), int(std::ceil(height)));
    // The frame (title bar included) stays inside the visible area, whatever the form's height: a
    // taller form scrolls inside the window.
    const QMargins margins = WindowPlacement::frameMargins(window_);
    const QSizeF wanted(width + margins.left() + margins.right(), std::ceil(height) + margins.top() + margins.bottom());
    QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    QRect client;
    if (screen != nullptr) {
        const QRectF visible = QRectF(screen->availableGeometry()).adjusted(12, 12, -12, -12);
        const QRectF anchor(window_->geometry().marginsAdded(margins));
        const QRectF frame = VisibleWindowGeometry::constrainedFrame(wanted, anchor, visible);
        client = frame.toAlignedRect().marginsRemoved(margins);
    } else {
        client = QRect(window_->geometry().topLeft(), QSize(int(width), int(std::ceil(height))));
    }
    client.setWidth(int(width));
    window_->setFixedSize(client.size());
    window_->setGeometry(client);
    scrollView_->setGeometry(window_->rect());
}

void ProblemReportWindow::show() {
    if (!window_) return;
    if (window_->isVisible()) {
        window_->raise();
        window_->activateWindow();
        return;
    }
    WindowPlacement::centerOnScreen(window_);
    window_->show();
    window_->raise();
    window_->activateWindow();
    if (page_) page_->focusInitialField();
}

void ProblemReportWindow::windowWillClose() {
    // An unsent description goes with the window.
    if (host_ != nullptr) host_->problemReportWindowDidClose();
}

}  // namespace gw
