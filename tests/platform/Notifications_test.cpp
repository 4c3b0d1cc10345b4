// Notifications against a small notification service on a private session bus started by the test.
#include "platform/Notifications.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "BuildConfig.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/WaitUntil.h"

namespace gw {
namespace {

using namespace std::chrono_literals;

// The application object is created on first use and deliberately not deleted, so it outlives
// every test. QCoreApplication keeps references to argc and argv, which is why these are static
// too.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "gw-notifications-test";
    static char* argv[] = {name, nullptr};
    static auto* app = new QCoreApplication(argc, argv);
    return *app;
}

using test::waitUntil;

// Gives unwanted events time to arrive before a test asserts that nothing happened; such a check
// has no condition that waitUntil could wait for.
void settle(std::chrono::milliseconds time = 150ms) { test::runEventsFor(time); }

using PrivateBus = gw::test::PrivateSessionBus;

// The fields follow the parameter order of Notify, which fills this struct by position. Reordering
// either one alone would mix up the strings without a compile error.
struct Posted {
    QString appName;
    uint replacesID;
    QString icon, summary, body;
    QStringList actions;
    QVariantMap hints;
    int timeout;
};

// The notification service: records every Notify and hands out increasing ids.
class FakeNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    std::vector<Posted> posted;
    std::vector<uint> closed;
    // Incremented before it is returned, so the first notification gets 42, and afterwards this
    // field holds the id handed out last. The tests read it that way.
    uint nextID = 41;

public Q_SLOTS:
    // QtDBus derives the D-Bus signature from these parameter types, and the return value becomes
    // the reply. The slot runs in the test's own thread, so a call is recorded only while the test
    // processes events.
    uint Notify(const QString& appName, uint replacesID, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout) {
        posted.push_back(Posted{appName, replacesID, icon, summary, body, actions, hints, timeout});
        return ++nextID;
    }
    QStringList GetCapabilities() { return {"actions", "body", "body-markup"}; }
    void CloseNotification(uint id) { closed.push_back(id); }
};

// The argument types matter: ids must be passed as uint and action keys as QString to go out as
// the D-Bus types u and s. A failed ASSERT_TRUE leaves only this helper, not the calling test.
void emitSignal(QDBusConnection& from, const char* name, const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createSignal(Notifications::objectPath, Notifications::serviceName, name);
    message.setArguments(arguments);
    ASSERT_TRUE(from.send(message));
}

class NotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        ASSERT_FALSE(bus_.address.isEmpty()) << "dbus-daemon did not start";
        // QtDBus keeps connections in a process-wide table by name, so each test takes a new
        // number. It is incremented here once and shared by the other two names.
        service_ = bus_.connect("service-" + QString::number(++counter_));
        client_ = bus_.connect("client-" + QString::number(counter_));
        impostor_ = bus_.connect("impostor-" + QString::number(counter_));
        ASSERT_TRUE(service_.isConnected() && client_.isConnected() && impostor_.isConnected());
    }
    void TearDown() override {
        for (const QDBusConnection& c : {service_, client_, impostor_}) QDBusConnection::disconnectFromBus(c.name());
    }

    // Called by the tests rather than by SetUp, so that one of them can run without a service. The
    // object is registered before the name, so whoever sees the name appear can already call the
    // object.
    void startService() {
        ASSERT_TRUE(service_.registerObject(Notifications::objectPath, &server_, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(service_.registerService(Notifications::serviceName));
    }

    static inline int counter_ = 0;
    // Declared first and therefore destroyed last, after the connections and the service object
    // that use it.
    PrivateBus bus_;
    QDBusConnection service_{QString()};
    QDBusConnection client_{QString()};
    QDBusConnection impostor_{QString()};
    FakeNotificationService server_;
};

TEST_F(NotificationsTest, PostsEscapedBodyAndAClickOpensThePanelOnce) {
    startService();
    int panels = 0;
    Notifications notifications([&] { ++panels; }, client_);
    EXPECT_TRUE(notifications.isServiceAvailable());

    notifications.postNotification("Cloud Check finished <now> & \"then\"",
                                   "Domain intelligence is ready for <b>a&b</b>.example \"x\" 'y'.");
    ASSERT_TRUE(waitUntil([&] { return server_.posted.size() == 1; }));
    const Posted& first = server_.posted.front();
    EXPECT_EQ(first.appName, "Glintwatch");
    EXPECT_EQ(first.replacesID, 0u);
    EXPECT_EQ(first.summary, "Cloud Check finished <now> & \"then\"");
    EXPECT_EQ(first.body, "Domain intelligence is ready for &lt;b&gt;a&amp;b&lt;/b&gt;.example &quot;x&quot; 'y'.");
    EXPECT_TRUE(first.actions.contains("default"));
    EXPECT_EQ(first.hints.value("desktop-entry").toString(), QString(build::appID));
    // This is 42, the id just returned for the first notification.
    const uint firstID = server_.nextID;

    // Signals for other applications' notifications, or from anyone but the service, are ignored.
    emitSignal(impostor_, "ActionInvoked", {firstID, QString("default")});
    // Id 142 was never handed out, so this covers the right sender with an unknown id, while the
    // signal before it covers a known id from the wrong sender.
    emitSignal(service_, "ActionInvoked", {firstID + 100, QString("default")});
    settle();
    EXPECT_EQ(panels, 0);

    // The same id and action as the impostor sent, so only the sender makes the difference.
    emitSignal(service_, "ActionInvoked", {firstID, QString("default")});
    ASSERT_TRUE(waitUntil([&] { return panels == 1; }));
    // A repeated signal for the same notification does nothing more.
    emitSignal(service_, "ActionInvoked", {firstID, QString("default")});

    // A second notification never replaces the first; once closed, it no longer opens anything.
    notifications.postNotification("Glintwatch is no longer your default browser", "Another app took over.");
    ASSERT_TRUE(waitUntil([&] { return server_.posted.size() == 2; }));
    EXPECT_EQ(server_.posted.back().replacesID, 0u);
    const uint secondID = server_.nextID;
    EXPECT_NE(secondID, firstID);
    // Both signals leave on one connection and arrive in order, so the close is handled before the
    // action.
    emitSignal(service_, "NotificationClosed", {secondID, 2u});
    emitSignal(service_, "ActionInvoked", {secondID, QString("default")});
    settle();
    // Still 1 after settling, which covers both the repeated signal for the first notification and
    // the action on the closed second one.
    EXPECT_EQ(panels, 1);

    // Any action of a live notification leads to the panel.
    notifications.postNotification("t", "b");
    ASSERT_TRUE(waitUntil([&] { return server_.posted.size() == 3; }));
    emitSignal(service_, "ActionInvoked", {server_.nextID, QString("other")});
    ASSERT_TRUE(waitUntil([&] { return panels == 2; }));
    // Leaves time for a surplus callback, which the wait for exactly 2 could miss.
    settle();
    EXPECT_EQ(panels, 2);
}

TEST_F(NotificationsTest, PostingNeverWaitsForTheBus) {
    startService();
    Notifications notifications([] {}, client_);
    bus_.pause();
    QElapsedTimer clock;
    clock.start();
    notifications.postNotification("Glintwatch is no longer your default browser", "Another app took over.");
    // Read before the bus resumes, so that only the posting itself is measured.
    const qint64 spent = clock.elapsed();
    bus_.resume();
    // Any call that waited for an answer would wait here for the bus's 25-second time-out.
    EXPECT_LT(spent, 2000);
    ASSERT_TRUE(waitUntil([&] { return server_.posted.size() == 1; })) << "delivered once the bus answers again";
}

TEST_F(NotificationsTest, WithdrawingClosesWhatWasPostedAndWhatIsStillOnItsWay) {
    startService();
    Notifications notifications([] {}, client_);
    notifications.postNotification("Cloud Check finished", "Domain intelligence is ready.");
    notifications.postNotification("Glintwatch is no longer your default browser", "Another app took over.");
    ASSERT_TRUE(waitUntil([&] { return server_.posted.size() == 2; }));
    // The count reaches 2 when the service runs Notify, but the replies carrying ids 42 and 43
    // reach the client later. Without this pause the withdrawal might find those still unanswered
    // as well, and the already answered case would go untested.
    settle();  // both answers are in

    // One more whose Notify the service has not answered yet when the withdrawal comes.
    bus_.pause();
    notifications.postNotification("Flight Check has news", "A check finished.");
    // Id 44 does not exist yet at this point, so it can be closed only after the reply to the
    // pending Notify has brought it.
    notifications.withdrawAll();
    bus_.resume();
    ASSERT_TRUE(waitUntil([&] { return server_.closed.size() == 3; }))
        << "closed: " << server_.closed.size() << " of " << server_.posted.size();
    // The order of the close calls is not part of what is tested, so the ids are sorted before
    // comparing.
    std::sort(server_.closed.begin(), server_.closed.end());
    EXPECT_EQ(server_.closed, (std::vector<uint>{42, 43, 44}));

    // Nothing is withdrawn twice; a later notification stays until it is withdrawn in turn.
    notifications.withdrawAll();
    notifications.postNotification("t", "b");
    ASSERT_TRUE(waitUntil([&] { return server_.posted.size() == 4; }));
    // Lets a wrongly repeated close, or a leftover withdrawal hitting the new notification, show
    // up before the count is checked.
    settle();
    EXPECT_EQ(server_.closed.size(), 3u);
    notifications.withdrawAll();
    ASSERT_TRUE(waitUntil([&] { return server_.closed.size() == 4; }));
    EXPECT_EQ(server_.closed.back(), 45u);
}

TEST_F(NotificationsTest, WithoutAServiceNothingHappens) {
    int panels = 0;
    Notifications notifications([&] { ++panels; }, client_);
    // The bus is running, but startService was not called, so nobody owns the service name.
    EXPECT_FALSE(notifications.isServiceAvailable());
    notifications.postNotification("Title", "Body");
    settle();
    EXPECT_TRUE(server_.posted.empty());

    // Looking up a name that was never connected yields a disconnected QDBusConnection, so here
    // even the bus is absent.
    Notifications disconnected([&] { ++panels; }, QDBusConnection(QStringLiteral("gw-no-such-connection")));
    EXPECT_FALSE(disconnected.isServiceAvailable());
    disconnected.postNotification("Title", "Body");
    settle();
    EXPECT_EQ(panels, 0);
}

TEST(NotificationsText, BodyEscaping) {
    EXPECT_EQ(Notifications::escapedBody("plain"), "plain");
    // Text that already looks like an entity is escaped again: &amp; becomes &amp;amp;, so the
    // reader sees exactly the original characters.
    EXPECT_EQ(Notifications::escapedBody("<a href=\"x\">&amp;</a>"), "&lt;a href=&quot;x&quot;&gt;&amp;amp;&lt;/a&gt;");
    // The byte 0xFF is invalid in UTF-8 and becomes U+FFFD, encoded as EF BF BD. The literals are
    // split because a hex escape would otherwise take the following b as another digit.
    EXPECT_EQ(Notifications::escapedBody(std::string_view("a\xff" "b", 3)), QString::fromUtf8("a\xEF\xBF\xBD" "b"));
}

}  // namespace
}  // namespace gw

#include "Notifications_test.moc"
