// Which input the hold window takes as the user's answer. A held link leaves only by a decision
// the user saw, so the window answers to nothing that was not meant for it:
//
// - Input another program sent (an X event carrying the "sent" flag, as XSendEvent makes it): while
//   a hold is on show, no such key event reaches the application (Qt hands keys to its focused
//   window, whichever window the event names), and no such button event reaches the hold window.
// - A repeat: a press the toolkit marks as repeated, or a press that carries the same server time
//   as the release of the same key just before it (how the X server repeats a held key).
// - A key typed before the hold was on screen long enough to be seen: the window takes keys only
//   once it has been on screen (exposed) and had the keyboard for `minimumExposure` with no key
//   pressed in that time. Every press before then is ignored and starts the wait again, so someone
//   typing in another window as the hold appears (or takes the keyboard) decides nothing until
//   they stop and look.
// - A release whose press the window did not take for the hold on show (a key held down as the
//   hold appeared, or the key that answered the hold before).
//
// Once the window takes keys, it takes them for as long as the hold stays on screen with the
// keyboard; a new hold, the window coming back on screen or the keyboard coming back to it starts
// the wait again. Events sent to a widget directly
// (not through the window system) are not this filter's to judge. Main thread only.
#pragma once

#include <QObject>
#include <QAbstractNativeEventFilter>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>

class QEvent;
class QKeyEvent;
class QWidget;

namespace gw {

class HoldWindowInput final : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Long enough to see that a window came up, short of the time to read it and decide.
    static constexpr std::chrono::milliseconds minimumExposure{500};

    // `window` is the hold window's top-level widget; `holdOnShow` answers whether an undecided
    // hold is on show (the filter judges nothing otherwise).
    HoldWindowInput(QWidget* window, std::function<bool()> holdOnShow);
    ~HoldWindowInput() override;

    // The clock the wait is measured by (steady time when unset).
    void setClock(Clock clock);
    // A hold was put on show: the window waits again before it takes keys.
    void holdPresented();

    // What was refused so far (tests and the log read these).
    int refusedSent() const { return refusedSent_; }
    int refusedKeys() const { return refusedKeys_; }
    // Whether the window takes keys now.
    bool takingKeys() const { return takingKeys_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

private:
    std::chrono::steady_clock::time_point now() const;
    void startWaiting();
    // Whether the key event may reach the window.
    bool takeKey(const QKeyEvent& key);

    QPointer<QWidget> window_;
    std::function<bool()> holdOnShow_;
    Clock clock_;
    bool exposed_ = false;
    bool takingKeys_ = false;
    // When the last press was ignored, or the hold came on screen: the wait runs from here.
    std::chrono::steady_clock::time_point waitFrom_{};
    // Keys (by scan code, else by key) the window took a press of and has not seen released.
    std::set<std::uint32_t> down_;
    // The server time of each key's last release, to know its repeat.
    std::map<std::uint32_t, std::uint64_t> releasedAt_;
    int refusedSent_ = 0;
    int refusedKeys_ = 0;
};

}  // namespace gw
