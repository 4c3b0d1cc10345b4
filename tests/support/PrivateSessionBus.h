// A session bus of the test's own (`dbus-daemon --nofork` with a minimal configuration and no
// service folders, so nothing on this machine can be started on it), and a small notification
// service to put on it: the peer records every Notify it receives. Programs the test starts reach
// the bus through DBUS_SESSION_BUS_ADDRESS=address.
#pragma once

#include <sys/types.h>

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <mutex>
#include <string>
#include <vector>

namespace gw::test {

class PrivateSessionBus {
public:
    PrivateSessionBus();  // address stays empty when the daemon did not start
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    QDBusConnection connect(const QString& name) const { return QDBusConnection::connectToBus(address, name); }
    // Freezes and thaws the daemon: a bus that answers nothing while frozen.
    void pause() const;
    void resume() const;

    QString address;

private:
    pid_t pid_ = -1;
    std::string folder_;
};

struct PostedNotification {
    QString appName, summary, body;
    uint id = 0;
    bool closed = false;  // taken back by its sender (CloseNotification)
};

// Owns org.freedesktop.Notifications on the given connection once started. Answers on the thread
// that runs the connection's events (the test's event loop).
class NotificationPeer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // False when the object or the name could not be registered.
    bool start(QDBusConnection& connection);
    std::vector<PostedNotification> posted() const;
    // The ones still on screen: posted and not closed.
    std::vector<PostedNotification> shown() const;

public Q_SLOTS:
    uint Notify(const QString& appName, uint replacesID, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout);
    QStringList GetCapabilities();
    void CloseNotification(uint id);

private:
    mutable std::mutex mutex_;
    std::vector<PostedNotification> posted_;
    uint nextID_ = 0;
};

}  // namespace gw::test
