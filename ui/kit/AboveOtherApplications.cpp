#include "ui/kit/AboveOtherApplications.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace gw::AboveOtherApplications {

namespace {

// Whether `window` is `owner` or opened from it (its transient parents lead there).
bool ownedBy(const QWindow* window, const QWindow* owner) {
    for (const QWindow* up = window; up != nullptr; up = up->transientParent()) {
        if (up == owner) return true;
    }
    return false;
}

xcb_atom_t atom(xcb_connection_t* x, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return found;
}

// Asks the window manager to put the mapped window in the layer above ordinary windows, or to
// take it out (_NET_WM_STATE_ABOVE, as an application asks). Changing Qt's own stays-on-top flag
// instead would make Qt create the window anew the next time it is shown, under another id.
void askForLayer(QWidget* window, bool above) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr || !window->testAttribute(Qt::WA_WState_Created)) return;
    xcb_connection_t* x = x11->connection();
    static const xcb_atom_t state = atom(x, "_NET_WM_STATE");
    static const xcb_atom_t aboveState = atom(x, "_NET_WM_STATE_ABOVE");
    if (state == XCB_ATOM_NONE || aboveState == XCB_ATOM_NONE) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    if (screen == nullptr) return;
    xcb_client_message_event_t message;
    std::memset(&message, 0, sizeof message);
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = static_cast<xcb_window_t>(window->winId());
    message.type = state;
    message.data.data32[0] = above ? 1 : 0;  // add or remove
    message.data.data32[1] = aboveState;
    message.data.data32[3] = 1;  // asked by an application
    xcb_send_event(x, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(x);
}

// The window manager's stacking of its clients, bottom to top (_NET_CLIENT_LIST_STACKING); empty
// when it keeps none or this is not X11.
std::vector<xcb_window_t> stacking() {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) return {};
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr) return {};
    xcb_connection_t* x = x11->connection();
    static const xcb_atom_t list = atom(x, "_NET_CLIENT_LIST_STACKING");
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    if (list == XCB_ATOM_NONE || screen == nullptr) return {};
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(x, xcb_get_property(x, 0, screen->root, list, XCB_ATOM_WINDOW, 0, 4096), nullptr);
    std::vector<xcb_window_t> order;
    if (reply != nullptr && reply->format == 32) {
        const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
        order.assign(ids, ids + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return order;
}

// The property that marks a window kept above other applications by a keeper of its own.
constexpr const char* keptProperty = "gwKeptAboveOtherApplications";

// Our shown top-level windows (menus, tool tips and `window`'s own dialogs aside) that the window
// manager stacks above `window`, bottom to top. Without a stacking to read, every such window.
std::vector<QWidget*> windowsAbove(const QWidget* window) {
    const QWindow* own = window->windowHandle();
    std::vector<QWidget*> candidates;
    for (QWidget* other : QApplication::topLevelWidgets()) {
        if (other == window || !other->isVisible() || !other->testAttribute(Qt::WA_WState_Created)) continue;
        const Qt::WindowType type = other->windowType();
        if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::Desktop) continue;
        if (other->windowHandle() != nullptr && ownedBy(other->windowHandle(), own)) continue;
        candidates.push_back(other);
    }
    const std::vector<xcb_window_t> order = stacking();
    if (order.empty()) return candidates;
    const auto position = [&](const QWidget* widget) {
        const auto found = std::find(order.begin(), order.end(), static_cast<xcb_window_t>(widget->winId()));
        return found == order.end() ? -1 : int(found - order.begin());
    };
    const int level = position(window);
    std::vector<QWidget*> above;
    for (QWidget* other : candidates) {
        if (position(other) > level) above.push_back(other);
    }
    std::sort(above.begin(), above.end(), [&](const QWidget* a, const QWidget* b) { return position(a) < position(b); });
    return above;
}

// Follows the application's focus and sets the window's layer to match.
class Keeper final : public QObject {
public:
    explicit Keeper(QWidget* window) : QObject(window), window_(window) {
        connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focus) {
            // The focus leaves the application for a moment while the window manager holds the
            // keyboard (a click that moves it between our windows): only a focus that stays away
            // means another application is active.
            if (focus == nullptr) {
                awayWait_.start();
                return;
            }
            awayWait_.stop();
            follow(focus);
        });
        awayWait_.setSingleShot(true);
        awayWait_.setInterval(awayMilliseconds);
        connect(&awayWait_, &QTimer::timeout, this, [this] { follow(QGuiApplication::focusWindow()); });
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Qt maps the window in the layer its stays-on-top flag names; once it is mapped (a turn
        // later), the layer is the one the focus of that moment calls for.
        if (watched == window_ && event->type() == QEvent::Hide) {
            // Nothing of ours stays above other applications for a window no longer shown.
            for (const QPointer<QWidget>& rider : riders_) {
                if (rider && rider->isVisible() && !rider->property(keptProperty).toBool()) askForLayer(rider, false);
            }
            riders_.clear();
        }
        if (watched == window_ && event->type() == QEvent::Show) {
            above_ = true;
            riders_.clear();
            QPointer<Keeper> weak(this);
            QTimer::singleShot(0, this, [weak] {
                if (weak) weak->follow(QGuiApplication::focusWindow());
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void follow(QWindow* focus) {
        if (!window_ || !window_->isVisible()) return;
        // Menus and tool tips take the focus only for a moment and change nothing.
        if (focus != nullptr && (focus->type() == Qt::Popup || focus->type() == Qt::ToolTip)) return;
        const bool above = wantsAbove(window_, focus);
        if (above == above_) return;
        above_ = above;
        if (above) {
            // Our windows the user had in front of this one go up with it and stay in front of it.
            riders_.clear();
            for (QWidget* rider : windowsAbove(window_)) riders_.emplace_back(rider);
            askForLayer(window_, true);
            carryRiders(true);
            return;
        }
        askForLayer(window_, false);
        carryRiders(false);
        riders_.clear();
    }

    // The riders come into the layer (or leave it) after the window, each raised in turn, so they
    // keep their order above it. A window with a keeper of its own keeps the layer its keeper asks.
    void carryRiders(bool above) {
        for (const QPointer<QWidget>& rider : riders_) {
            if (!rider || !rider->isVisible()) continue;
            if (!rider->property(keptProperty).toBool()) askForLayer(rider, above);
            rider->raise();
        }
    }

    static constexpr int awayMilliseconds = 300;

    QPointer<QWidget> window_;
    bool above_ = true;  // the layer the window manager was last asked for
    std::vector<QPointer<QWidget>> riders_;  // our windows brought into the layer with it
    QTimer awayWait_;
};

}  // namespace

bool wantsAbove(const QWidget* window, const QWindow* focus) {
    if (window == nullptr) return false;
    const QWindow* own = window->windowHandle();
    // A modal dialog of ours that is not the window's own: the window must not cover it.
    const QWindow* modal = QGuiApplication::modalWindow();
    if (modal != nullptr && modal->isVisible() && !ownedBy(modal, own)) return false;
    if (focus == nullptr) return true;  // another application is active
    return own != nullptr && ownedBy(focus, own);
}

void apply(QWidget* window) {
    if (window == nullptr) return;
    window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    window->setProperty(keptProperty, true);
    new Keeper(window);
}

}  // namespace gw::AboveOtherApplications
