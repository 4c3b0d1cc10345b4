#include "ui/kit/WindowPlacement.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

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

Pair besideEachOther(const QRect& visible, QSize steps, QSize floating) {
    constexpr int gap = 12;
    const auto inside = [&visible](QRect frame) {
        frame.moveLeft(std::max(visible.left(), std::min(frame.left(), visible.right() + 1 - frame.width())));
        frame.moveTop(std::max(visible.top(), std::min(frame.top(), visible.bottom() + 1 - frame.height())));
        return frame;
    };
    const auto centredDown = [&visible](int height) { return visible.top() + (visible.height() - height) / 2; };
    Pair pair;
    const int together = steps.width() + gap + floating.width();
    if (together <= visible.width()) {
        const int left = visible.left() + (visible.width() - together) / 2;
        pair.steps = QRect(QPoint(left, centredDown(steps.height())), steps);
        pair.floating = QRect(QPoint(left + steps.width() + gap, centredDown(floating.height())), floating);
    } else {
        pair.steps = QRect(QPoint(visible.left(), visible.bottom() + 1 - steps.height()), steps);
        pair.floating = QRect(QPoint(visible.right() + 1 - floating.width(), visible.top()), floating);
    }
    pair.steps = inside(pair.steps);
    pair.floating = inside(pair.floating);
    return pair;
}

void placeBesideEachOther(QWidget* steps, QWidget* floating) {
    if (steps == nullptr || floating == nullptr) return;
    QScreen* screen = steps->screen() ? steps->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    // A window not framed yet gets the frame the other one has (one window manager frames both
    // alike), else a title bar's worth.
    const QMargins stepsKnown = knownMargins(steps);
    const QMargins floatingKnown = knownMargins(floating);
    const auto margins = [&](const QMargins& own, const QMargins& other, const QWidget* window) {
        if (!own.isNull() || !framedByWindowManager()) return own;
        return other.isNull() ? frameMargins(window) : other;
    };
    const QMargins stepsFrame = margins(stepsKnown, floatingKnown, steps);
    const QMargins floatingFrame = margins(floatingKnown, stepsKnown, floating);
    // The hold window keeps this margin from the area's edges whenever it is sized again.
    const QRect area = screen->availableGeometry().adjusted(12, 12, -12, -12);
    const Pair pair = besideEachOther(area, steps->size().grownBy(stepsFrame), floating->size().grownBy(floatingFrame));
    const auto put = [](QWidget* window, const QRect& frame, const QMargins& known, const QMargins& assumed) {
        if (!known.isNull() || !framedByWindowManager()) {
            window->move(frame.topLeft());  // a framed top-level window's position is its frame's
            return;
        }
        // Not framed yet: placed by its own area, inside the frame it is going to get.
        window->setGeometry(QRect(frame.topLeft() + QPoint(assumed.left(), assumed.top()), window->size()));
    };
    put(steps, pair.steps, stepsKnown, stepsFrame);
    put(floating, pair.floating, floatingKnown, floatingFrame);
}

void stackAbove(QWidget* window, QWidget* owner) {
    if (window == nullptr) return;
    QWidget* above = owner != nullptr && owner->isVisible() ? owner->window() : nullptr;
    if (above == window) above = nullptr;
    if (above == nullptr && window->isVisible()) return;
    // Qt names a transient parent to an X11 window manager only for dialog-type windows, on showing.
    const Qt::WindowType type = above != nullptr ? Qt::Dialog : Qt::Window;
    if (above != nullptr) above->winId();  // its native window, for the relation to name
    QWindow* const parent = above != nullptr ? above->windowHandle() : nullptr;
    const QWindow* current = window->windowHandle() != nullptr ? window->windowHandle()->transientParent() : nullptr;
    if (window->windowType() == type && current == parent) return;
    if (window->isVisible()) window->hide();
    if (window->windowType() != type) window->setWindowFlags((window->windowFlags() & ~Qt::WindowType_Mask) | type);
    window->winId();
    window->windowHandle()->setTransientParent(parent);
}

QWidget* dialogOwner(QWidget* wanted) {
    if (wanted != nullptr && wanted->window()->isVisible() && !wanted->window()->isMinimized()) return wanted->window();
    QWidget* active = QApplication::activeWindow();
    // The keyboard may have come to one of our windows while a popup of ours (the tray's panel)
    // was open: Qt then calls no window active once the popup closes, though one has the keyboard.
    if (active == nullptr && QGuiApplication::focusWindow() != nullptr) {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->windowHandle() == QGuiApplication::focusWindow()) active = window;
        }
    }
    if (active == nullptr || !active->isVisible() || active->isMinimized()) return nullptr;
    const Qt::WindowType type = active->windowType();
    if (type != Qt::Window && type != Qt::Dialog && type != Qt::Sheet && type != Qt::Tool) return nullptr;
    return active;
}

}  // namespace gw::WindowPlacement
