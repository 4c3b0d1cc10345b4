#include "ui/kit/AboveOtherApplications.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ui/kit/X11Connection.h"

namespace gw::AboveOtherApplications {

namespace {

// Whether `window` is `owner` or opened from it (its transient parents lead there).
bool ownedBy(const QWindow* window, const QWindow* owner) {
    for (const QWindow* up = window; up != nullptr; up = up->transientParent()) {
        if (up == owner) return true;
    }
    return false;
}

// This application's window with the native id `id`, if it is one of ours.
QWindow* ourWindow(xcb_window_t id) {
    for (QWindow* window : QGuiApplication::allWindows()) {
        if (window->handle() != nullptr && static_cast<xcb_window_t>(window->winId()) == id) return window;
    }
    return nullptr;
}

// Follows the window manager's active window and sets the window's layer to match.
class Keeper final : public QObject, public QAbstractNativeEventFilter {
public:
    explicit Keeper(QWidget* window) : QObject(window), window_(window) {
        window->installEventFilter(this);
        if (X11Connection::connection() == nullptr) return;
        // The window manager says which window is active in a property of the root window, which
        // Qt watches for changes (its root window event mask): each change is read as it comes.
        X11Connection::internAtoms(
            {"_NET_ACTIVE_WINDOW", "_NET_WM_STATE", "_NET_WM_STATE_ABOVE", "_NET_CLIENT_LIST_STACKING"}, this,
            [this](const std::vector<xcb_atom_t>& atoms) {
                activeWindow_ = atoms[0];
                state_ = atoms[1];
                aboveState_ = atoms[2];
                stackingList_ = atoms[3];
                readActiveWindow();
            });
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    ~Keeper() override {
        if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t" || message == nullptr || activeWindow_ == XCB_ATOM_NONE) return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        const auto* change = static_cast<const xcb_property_notify_event_t*>(message);
        if (change->window != X11Connection::root()) return false;
        if (change->atom == activeWindow_) readActiveWindow();
        if ((change->atom == stackingList_ || change->atom == activeWindow_) && settling_) readSettling();
        return false;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Qt maps the window in the layer its stays-on-top flag names; the layer is then the one
        // the active window of that moment calls for.
        if (watched == window_ && event->type() == QEvent::Show) {
            above_ = true;
            settling_ = false;
            readActiveWindow();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // Reads which window is active. Only the answer to the latest read counts: an earlier one may
    // name a window that was active before the change the latest read was sent for.
    void readActiveWindow() {
        if (activeWindow_ == XCB_ATOM_NONE) return;
        const std::uint64_t read = ++reads_;
        X11Connection::readProperty(X11Connection::root(), activeWindow_, this,
                                    [this, read](std::optional<std::vector<std::uint32_t>> value) {
                                        if (read == reads_ && value && !value->empty()) follow(xcb_window_t(value->front()));
                                    });
    }

    void follow(xcb_window_t active) {
        if (!window_ || !window_->isVisible() || !window_->testAttribute(Qt::WA_WState_Created)) return;
        // No window is active while the keyboard moves between two: nothing has changed yet.
        if (active == XCB_WINDOW_NONE) return;
        QWindow* ours = ourWindow(active);
        const bool above = wantsAbove(window_, ours);
        if (above == above_) return;
        above_ = above;
        askForLayer(above);
        settling_ = !above;
        retries_ = 0;
    }

    // A window leaving its layer goes under the window with the keyboard, or on top of the layer
    // it joins when the keyboard is between two windows at that moment, as it is for an instant
    // whenever a window is activated. So after the window left the layer for our active window,
    // the stacking is read each time the window manager restacks or activates another window,
    // until it has been seen under our window that is active then: when the window and its own
    // ended above it, they are asked into the layer and out again (a few times at most), which
    // puts them under it. Our active window itself is never raised: by the time the window
    // manager handled that, another application might have the keyboard.
    void readSettling() {
        if (!window_) return;
        const std::uint64_t check = ++checks_;
        auto answers = std::make_shared<std::vector<std::optional<std::vector<std::uint32_t>>>>();
        const auto take = [this, check, answers](std::optional<std::vector<std::uint32_t>> value) {
            answers->push_back(std::move(value));
            if (answers->size() == 3 && check == checks_) settle((*answers)[0], (*answers)[1], (*answers)[2]);
        };
        X11Connection::readProperty(X11Connection::root(), stackingList_, this, take);
        X11Connection::readProperty(X11Connection::root(), activeWindow_, this, take);
        X11Connection::readProperty(static_cast<xcb_window_t>(window_->winId()), state_, this, take);
    }

    void settle(const std::optional<std::vector<std::uint32_t>>& stacking,
                const std::optional<std::vector<std::uint32_t>>& active,
                const std::optional<std::vector<std::uint32_t>>& state) {
        if (!settling_ || !window_ || !window_->isVisible() || above_ || !stacking || !active) return;
        // Between two windows: the next restacking is read again. Another application's window, or
        // the window's own: the read of the active window decides.
        if (active->empty() || xcb_window_t(active->front()) == XCB_WINDOW_NONE) return;
        const auto front = xcb_window_t(active->front());
        if (wantsAbove(window_, ourWindow(front))) {
            settling_ = false;
            return;
        }
        // Not out of the layer yet: the next restacking is read again.
        if (state && std::find(state->begin(), state->end(), aboveState_) != state->end()) return;
        const auto level = [&](xcb_window_t id) {
            const auto found = std::find(stacking->begin(), stacking->end(), id);
            return found == stacking->end() ? -1 : int(found - stacking->begin());
        };
        const int frontLevel = level(front);
        if (frontLevel < 0) return;  // not listed yet: the next restacking is read again
        bool covered = false;
        for (QWindow* window : QGuiApplication::allWindows()) {
            if (window->handle() == nullptr || !window->isVisible() || !ownedBy(window, window_->windowHandle())) continue;
            if (level(static_cast<xcb_window_t>(window->winId())) > frontLevel) covered = true;
        }
        if (!covered || retries_ >= 3) {
            settling_ = false;
            return;
        }
        ++retries_;
        askForLayer(true);
        askForLayer(false);
    }

    // Asks the window manager to put the mapped window in the layer above ordinary windows, or to
    // take it out (_NET_WM_STATE_ABOVE, as an application asks); what it opened goes with it.
    // Changing Qt's own stays-on-top flag instead would make Qt create the window anew the next
    // time it is shown, under another id.
    void askForLayer(bool above) {
        if (state_ == XCB_ATOM_NONE || aboveState_ == XCB_ATOM_NONE) return;
        X11Connection::askWindowManager(static_cast<xcb_window_t>(window_->winId()), state_,
                                        {above ? 1u : 0u,  // add or remove
                                         aboveState_, 0, 1 /* asked by an application */, 0});
    }

    QPointer<QWidget> window_;
    bool above_ = true;  // the layer the window manager was last asked for
    std::uint64_t reads_ = 0;  // reads of the active window sent
    bool settling_ = false;  // out of the layer, until it has been seen under our active window
    int retries_ = 0;
    std::uint64_t checks_ = 0;  // reads of the stacking sent
    xcb_atom_t activeWindow_ = XCB_ATOM_NONE;
    xcb_atom_t state_ = XCB_ATOM_NONE;
    xcb_atom_t aboveState_ = XCB_ATOM_NONE;
    xcb_atom_t stackingList_ = XCB_ATOM_NONE;
};

}  // namespace

bool wantsAbove(const QWidget* window, const QWindow* active) {
    if (window == nullptr) return false;
    const QWindow* own = window->windowHandle();
    // A modal dialog of ours that is not the window's own: the window must not cover it.
    const QWindow* modal = QGuiApplication::modalWindow();
    if (modal != nullptr && modal->isVisible() && !ownedBy(modal, own)) return false;
    if (active == nullptr) return true;  // another application is active
    return own != nullptr && ownedBy(active, own);
}

void apply(QWidget* window) {
    if (window == nullptr) return;
    window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    new Keeper(window);
}

}  // namespace gw::AboveOtherApplications
