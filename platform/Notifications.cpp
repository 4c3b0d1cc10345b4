#include "platform/Notifications.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QCoreApplication>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>
#include <utility>

#include "BuildConfig.h"

namespace gw {

namespace {
constexpr const char* interfaceName = "org.freedesktop.Notifications";
}

Notifications::Notifications(std::function<void()> onActivated, const QDBusConnection& bus, QObject* parent)
    : QObject(parent), onActivated_(std::move(onActivated)), bus_(bus) {
    if (!bus_.isConnected()) return;
    // Matching on the service name makes QtDBus accept these signals only from the name's owner.
    bus_.connect(serviceName, objectPath, interfaceName, "ActionInvoked", this,
                 SLOT(actionInvoked(uint, QString)));
    bus_.connect(serviceName, objectPath, interfaceName, "NotificationClosed", this,
                 SLOT(notificationClosed(uint, uint)));
}

QString Notifications::escapedBody(std::string_view body) {
    return QString::fromUtf8(body.data(), static_cast<qsizetype>(body.size())).toHtmlEscaped();
}

bool Notifications::isServiceAvailable() const {
    if (!bus_.isConnected() || bus_.interface() == nullptr) return false;
    if (bus_.interface()->isServiceRegistered(serviceName).value()) return true;
    QDBusMessage list = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                       "org.freedesktop.DBus", "ListActivatableNames");
    const QDBusMessage reply = bus_.call(list);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    return reply.arguments().constFirst().toStringList().contains(serviceName);
}

void Notifications::queryServiceAvailable(std::function<void(bool)> done) {
    QObject* context = QCoreApplication::instance();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QTimer::singleShot(0, context, [done = std::move(done)] { done(false); });
        return;
    }
    const QString service = QString::fromLatin1(serviceName);
    auto ask = [bus, context](const QString& method, const QVariantList& arguments) mutable {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                          QStringLiteral("/org/freedesktop/DBus"),
                                                          QStringLiteral("org.freedesktop.DBus"), method);
        call.setArguments(arguments);
        return new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), context);
    };
    QDBusPendingCallWatcher* owner = ask(QStringLiteral("NameHasOwner"), {service});
    QObject::connect(owner, &QDBusPendingCallWatcher::finished, context, [owner, ask, service, context, done]() mutable {
        owner->deleteLater();
        const QDBusPendingReply<bool> reply = *owner;
        if (!reply.isError() && reply.value()) return done(true);
        QDBusPendingCallWatcher* activatable = ask(QStringLiteral("ListActivatableNames"), {});
        QObject::connect(activatable, &QDBusPendingCallWatcher::finished, context, [activatable, service, done] {
            activatable->deleteLater();
            const QDBusPendingReply<QStringList> names = *activatable;
            done(!names.isError() && names.value().contains(service));
        });
    });
}

void Notifications::postNotification(std::string_view title, std::string_view body) {
    if (!bus_.isConnected()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, "Notify");
    QVariantMap hints;
    hints.insert("desktop-entry", QString::fromUtf8(build::appID));
    hints.insert("suppress-sound", true);
    call << QString("Glintwatch")                                                     // app_name
         << uint(0)                                                                   // replaces_id: never replace
         << QString::fromUtf8(build::appID)                                           // app_icon
         << QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()))     // summary: plain text
         << escapedBody(body)                                                         // body: markup
         << QStringList{"default", QString()}                                         // a click on the notification
         << hints << int(-1);                                                         // server's default time-out
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    const std::uint64_t withdrawals = withdrawals_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, withdrawals](QDBusPendingCallWatcher* finished) {
        const QDBusPendingReply<uint> reply = *finished;
        finished->deleteLater();
        if (reply.isError()) return;
        if (withdrawals != withdrawals_) {
            close(reply.value());  // taken back while it was on its way
            return;
        }
        remember(reply.value());
    });
}

void Notifications::withdrawAll() {
    ++withdrawals_;
    const std::deque<uint> posted = std::exchange(posted_, {});
    for (const uint id : posted) close(id);
}

void Notifications::close(uint id) {
    if (!bus_.isConnected() || id == 0) return;
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, "CloseNotification");
    call << id;
    // No answer is awaited: a notification the user already dismissed is simply not there.
    call.setAutoStartService(false);
    bus_.send(call);
}

void Notifications::actionInvoked(uint id, const QString&) {
    // Every interaction leads to the same place; the action itself is not examined.
    if (!forget(id)) return;
    if (onActivated_) onActivated_();
}

void Notifications::notificationClosed(uint id, uint) {
    forget(id);
}

void Notifications::remember(uint id) {
    if (id == 0) return;
    posted_.push_back(id);
    while (posted_.size() > maxRemembered) posted_.pop_front();
}

bool Notifications::forget(uint id) {
    const auto found = std::find(posted_.begin(), posted_.end(), id);
    if (found == posted_.end()) return false;
    posted_.erase(found);
    return true;
}

}  // namespace gw
