#include "ui/kit/AboveOtherApplications.h"

#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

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
        if (watched == window_ && event->type() == QEvent::Show) {
            above_ = true;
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
        askForLayer(window_, above);
    }

    static constexpr int awayMilliseconds = 300;

    QPointer<QWidget> window_;
    bool above_ = true;  // the layer the window manager was last asked for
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
    new Keeper(window);
}

}  // namespace gw::AboveOtherApplications
