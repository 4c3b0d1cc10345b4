#include "ui/kit/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace gw::WindowPlacement {

namespace {

// Platforms where nothing frames a window: what Qt reports is all there is.
bool framedByWindowManager() {
    const QString platform = QGuiApplication::platformName();
    return platform != QStringLiteral("offscreen") && platform != QStringLiteral("minimal");
}

// The frame a window manager is taken to give a window it has not framed yet: a title bar.
QMargins assumedMargins() { return QMargins(0, assumedTitleBar, 0, 0); }

QMargins knownMargins(const QWidget* window) {
    const QRect client = window->geometry();
    const QRect frame = window->frameGeometry();
    return QMargins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                    frame.bottom() - client.bottom());
}

void place(QWidget* window, QSize wanted, QMargins margins) {
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect visible = screen->availableGeometry();
    const QSize room(visible.width() - margins.left() - margins.right(),
                     visible.height() - margins.top() - margins.bottom());
    const QSize client = wanted.boundedTo(room).expandedTo(window->minimumSize());
    if (client != window->size()) window->resize(client);
    QRect frame(QPoint(), QSize(client.width() + margins.left() + margins.right(),
                                client.height() + margins.top() + margins.bottom()));
    frame.moveCenter(visible.center());
    frame.moveTop(std::max(frame.top(), visible.top()));
    frame.moveLeft(std::max(frame.left(), visible.left()));
    // A top-level window's position is its frame's.
    window->move(frame.topLeft());
}

// Fits the window once more when the window manager has framed it, with the frame it has. A
// frame around a window that stays where it was sends the window no event, so its margins are
// looked at again every few milliseconds until they are known, for a few seconds at most.
class RefitWhenFramed final : public QObject {
public:
    static constexpr const char* name = "gwRefitWhenFramed";

    RefitWhenFramed(QWidget* window, QSize wanted) : QObject(window), window_(window), wanted_(wanted) {
        setObjectName(QLatin1String(name));
        connect(&look_, &QTimer::timeout, this, [this] { refitOnceFramed(); });
        look_.start(20);
    }

private:
    void refitOnceFramed() {
        const QMargins margins = knownMargins(window_);
        if (margins.isNull()) {
            if (++looks_ >= 400) deleteLater();
            return;
        }
        look_.stop();
        deleteLater();
        if (margins != assumedMargins()) place(window_, wanted_, margins);
    }

    QWidget* window_;
    QSize wanted_;
    QTimer look_;
    int looks_ = 0;
};

}  // namespace

QMargins frameMargins(const QWidget* window) {
    if (!framedByWindowManager()) return window != nullptr ? knownMargins(window) : QMargins();
    const QMargins known = window != nullptr ? knownMargins(window) : QMargins();
    return known.isNull() ? assumedMargins() : known;
}

void fitInsideScreen(QWidget* window, QSize wanted) {
    if (window == nullptr) return;
    const QMargins margins = frameMargins(window);
    place(window, wanted, margins);
    if (knownMargins(window).isNull() && framedByWindowManager()) {
        // The last fit is the one to keep once framed.
        for (QObject* earlier :
             window->findChildren<QObject*>(QLatin1String(RefitWhenFramed::name), Qt::FindDirectChildrenOnly))
            delete earlier;
        new RefitWhenFramed(window, wanted);
    }
}

void centerOnScreen(QWidget* window) {
    if (window != nullptr) fitInsideScreen(window, window->size());
}

}  // namespace gw::WindowPlacement
