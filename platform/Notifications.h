// Desktop notifications over the freedesktop notification service (org.freedesktop.Notifications
// on the session bus). A notification carries a title and a body only; the body is escaped, since
// servers read it as markup. Any interaction with a notification this object posted (a click on
// it or one of its actions) calls the activation handler once; signals about other applications'
// notifications, or sent by anyone but the service, are ignored. Main thread only.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace gw {

class Notifications : public QObject {
    Q_OBJECT

public:
    static constexpr const char* serviceName = "org.freedesktop.Notifications";
    static constexpr const char* objectPath = "/org/freedesktop/Notifications";
    // Ids remembered for activation; older ones are forgotten first.
    static constexpr std::size_t maxRemembered = 32;

    // `onActivated` runs on the main thread (the controller opens its panel there).
    explicit Notifications(std::function<void()> onActivated,
                           const QDBusConnection& bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    // Posts one notification and returns at once, without waiting on the bus (the call is
    // asynchronous); a new one never replaces an earlier one. Without a bus or a service (the bus
    // answers that no one owns the name), or when the service refuses, nothing happens: no log
    // line, no retry.
    void postNotification(std::string_view title, std::string_view body);

    // Takes back every notification this object posted (CloseNotification), those whose Notify
    // is still on its way included: each is closed as soon as the service names it. Later posts
    // are not affected.
    void withdrawAll();

    // Whether a notification service runs on the bus or can be started by it. A blocking query:
    // never on the main thread's way to posting.
    bool isServiceAvailable() const;
    // The same question without blocking: `done` runs on the main thread with the answer (false
    // without a session bus).
    static void queryServiceAvailable(std::function<void(bool)> done);

    // The body as sent: markup characters escaped, ill-formed UTF-8 replaced.
    static QString escapedBody(std::string_view body);

private Q_SLOTS:
    void actionInvoked(uint id, const QString& action);
    void notificationClosed(uint id, uint reason);

private:
    void remember(uint id);
    bool forget(uint id);
    void close(uint id);

    std::function<void()> onActivated_;
    QDBusConnection bus_;
    std::deque<uint> posted_;
    // Counts withdrawAll() calls: a Notify answered after one of them is closed at once.
    std::uint64_t withdrawals_ = 0;
};

}  // namespace gw
