#include "ui/review/HoldWindowInput.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <utility>

namespace gw {

namespace {

// The X protocol's mark on an event another client sent (XSendEvent): the top bit of its type.
constexpr std::uint8_t sentFlag = 0x80;

}  // namespace

HoldWindowInput::HoldWindowInput(QWidget* window, std::function<bool()> holdOnShow)
    : QObject(window), window_(window), holdOnShow_(std::move(holdOnShow)) {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->installEventFilter(this);
        application->installNativeEventFilter(this);
    }
}

HoldWindowInput::~HoldWindowInput() {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->removeNativeEventFilter(this);
        application->removeEventFilter(this);
    }
}

void HoldWindowInput::setClock(Clock clock) { clock_ = std::move(clock); }

std::chrono::steady_clock::time_point HoldWindowInput::now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void HoldWindowInput::startWaiting() {
    takingKeys_ = false;
    waitFrom_ = now();
    down_.clear();
}

void HoldWindowInput::holdPresented() {
    const QWindow* handle = window_ ? window_->windowHandle() : nullptr;
    exposed_ = handle != nullptr && handle->isExposed();
    startWaiting();
}

bool HoldWindowInput::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (type != "xcb_generic_event_t" || message == nullptr) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & sentFlag) == 0 || !window_ || !holdOnShow_ || !holdOnShow_()) return false;
    switch (event->response_type & ~sentFlag) {
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE:
        ++refusedSent_;
        return true;
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE: {
        // The window a button event names is the one the pointer is over.
        const auto* pointer = reinterpret_cast<const xcb_button_press_event_t*>(event);
        if (pointer->event != static_cast<xcb_window_t>(window_->internalWinId())) return false;
        ++refusedSent_;
        return true;
    }
    default:
        return false;
    }
}

bool HoldWindowInput::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::Expose && type != QEvent::FocusIn)
        return false;
    if (!window_ || watched == nullptr || watched != window_->windowHandle()) return false;
    if (type == QEvent::FocusIn) {
        // The keyboard just came here: what is typed now may have been meant for where it was.
        startWaiting();
        return false;
    }
    if (type == QEvent::Expose) {
        const bool exposed = static_cast<QWindow*>(watched)->isExposed();
        // Coming on screen (shown, un-minimised): seen from now on, not before.
        if (exposed && !exposed_) startWaiting();
        exposed_ = exposed;
        if (!exposed) takingKeys_ = false;
        return false;
    }
    if (!holdOnShow_ || !holdOnShow_()) return false;
    if (takeKey(*static_cast<QKeyEvent*>(event))) return false;
    ++refusedKeys_;
    return true;
}

bool HoldWindowInput::takeKey(const QKeyEvent& key) {
    const std::uint32_t id = key.nativeScanCode() != 0 ? key.nativeScanCode() : std::uint32_t(key.key()) | 0x80000000u;
    if (key.type() == QEvent::KeyRelease) {
        releasedAt_[id] = key.timestamp();
        return down_.erase(id) > 0;
    }
    // A repeat of a key held down, whoever took its first press.
    const auto released = releasedAt_.find(id);
    if (key.isAutoRepeat() || (released != releasedAt_.end() && released->second == key.timestamp())) return false;
    if (down_.count(id) > 0) return false;
    if (!exposed_) return false;
    if (!takingKeys_) {
        const std::chrono::steady_clock::time_point at = now();
        if (at - waitFrom_ < minimumExposure) {
            // Typed before the hold was seen: ignored, and the wait starts again.
            waitFrom_ = at;
            return false;
        }
        takingKeys_ = true;
    }
    down_.insert(id);
    return true;
}

}  // namespace gw
