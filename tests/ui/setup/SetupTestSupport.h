// Shared helpers of the setup-window tests: the test application, key presses that go through
// the application's shortcut handling, and an announcer sink that records.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "tests/ui/kit/KitTestApp.h"
#include "ui/kit/Announce.h"

// Exported by Qt GUI for test drivers: offers a key press to the shortcut map first.
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject* o, ulong timestamp, int k, Qt::KeyboardModifiers mods,
                                               const QString& text = QString(), bool autorep = false,
                                               ushort count = 1);

namespace gw::test {

// A key press as the keyboard would deliver it to the focused widget of `window`: shortcuts first,
// then the widget.
inline void pressKey(QWidget* window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = window->focusWidget() ? window->focusWidget() : window;
    const QString text = key == Qt::Key_Return ? QStringLiteral("\r") : QString();
    if (qt_sendShortcutOverrideEvent(target, 0, key, modifiers, text)) {
        QApplication::processEvents();
        return;
    }
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(target, &release);
    QApplication::processEvents();
}

struct Announcement {
    QString text;
    QWidget* window;
    int priority;
};

class RecordingSink final : public Announcer::Sink {
public:
    explicit RecordingSink(std::shared_ptr<std::vector<Announcement>> log) : log_(std::move(log)) {}
    void announce(const QString& text, QWidget* window, int priority) override {
        log_->push_back({text, window, priority});
    }

private:
    std::shared_ptr<std::vector<Announcement>> log_;
};

// Installs a recording sink on the shared announcer; returns what it records.
inline std::shared_ptr<std::vector<Announcement>> recordAnnouncements() {
    auto log = std::make_shared<std::vector<Announcement>>();
    Announcer::shared().setSink(std::make_unique<RecordingSink>(log));
    return log;
}

// Lets the event loop run for a while (timers fire).
inline void spin(int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

template <typename Predicate>
bool spinUntil(Predicate ready, int milliseconds = 3000) {
    QElapsedTimer clock;
    clock.start();
    while (!ready()) {
        if (clock.elapsed() > milliseconds) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

}  // namespace gw::test
