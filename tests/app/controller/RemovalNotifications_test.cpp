// An uninstall and the desktop's notifications, on a private session bus with a notification
// service of the test's own: the removal takes back what Glintwatch posted, and handing the
// browser role back is not announced as a lost role.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/app/controller/AppControllerFixture.h"
#include "tests/support/PrivateSessionBus.h"

namespace gw::testing {
namespace {

// One bus for the program: the controller posts through the process's session bus, which Qt
// connects to once.
test::PrivateSessionBus& sessionBus() {
    static auto* bus = [] {
        auto* made = new test::PrivateSessionBus;
        if (!made->address.isEmpty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", made->address.toUtf8().constData(), 1);
        return made;
    }();
    return *bus;
}

class UninstallerNotifications : public AppControllerFixture {
protected:
    void SetUp() override {
        AppControllerFixture::SetUp();
        if (sessionBus().address.isEmpty()) GTEST_SKIP() << "dbus-daemon did not start";
        service_ = sessionBus().connect(QStringLiteral("notification-service"));
        ASSERT_TRUE(service_.isConnected());
        ASSERT_TRUE(peer_.start(service_));
        customize_ = [this](AppEnvironment& environment) {
            environment.postNotification = nullptr;  // the session bus's service
            environment.removalHooks = &hooks_;
            // The handback gives both roles away, as the real one does, before it answers.
            environment.restoreDefaultBrowser = [this](const std::optional<std::string>&,
                                                       std::function<void(bool)> completion) {
                isDefault_ = false;
                QTimer::singleShot(0, [completion = std::move(completion)] { completion(true); });
            };
        };
    }
    void TearDown() override {
        AppControllerFixture::TearDown();
        QDBusConnection::disconnectFromBus(QStringLiteral("notification-service"));
    }

    QDBusConnection service_{QString()};
    test::NotificationPeer peer_;
    RemovalHooks hooks_;
};

TEST_F(UninstallerNotifications, RemovalWithdrawsNotificationsAndTheHandbackIsNoLostRole) {
    isDefault_ = true;
    AppController& controller = launchReady();
    controller.watchdogTick();
    ASSERT_TRUE(controller.isDefaultBrowser());

    // Another browser took the role for a while: the user was told, and the notice stays up.
    isDefault_ = false;
    controller.watchdogTick();
    ASSERT_TRUE(spinUntil([&] { return peer_.shown().size() == 1; }));
    isDefault_ = true;
    controller.watchdogTick();

    // The uninstall begins: what was posted is taken back.
    ASSERT_TRUE(hooks_.beginRemovalAttempt && hooks_.beginRemovalAttempt());
    ASSERT_TRUE(spinUntil([&] { return peer_.shown().empty(); })) << "the earlier notice is still shown";

    // The role goes back to the browser; the watchdog sees it on its next turn.
    bool handedBack = false;
    hooks_.handBackDefaultBrowser([&](bool verified) { handedBack = verified; });
    ASSERT_TRUE(spinUntil([&] { return handedBack; }));
    controller.watchdogTick();
    EXPECT_FALSE(controller.isDefaultBrowser());
    spin(20);
    EXPECT_EQ(peer_.posted().size(), 1u) << "the handback was announced as a lost role";

    // Nothing else is posted while the removal goes on.
    bool prepared = false;
    hooks_.prepareForRemoval([&] { prepared = true; });
    ASSERT_TRUE(spinUntil([&] { return prepared; }));
    spin(20);
    EXPECT_EQ(peer_.posted().size(), 1u);
    EXPECT_TRUE(peer_.shown().empty());
}

// A removal the user stops short of quitting gives the notifications back their voice.
TEST_F(UninstallerNotifications, ACancelledRemovalNotifiesAgain) {
    isDefault_ = true;
    AppController& controller = launchReady();
    controller.watchdogTick();
    ASSERT_TRUE(hooks_.beginRemovalAttempt && hooks_.beginRemovalAttempt());
    hooks_.cancelRemovalAttempt();
    isDefault_ = false;
    controller.watchdogTick();
    ASSERT_TRUE(spinUntil([&] { return peer_.shown().size() == 1; }));
    EXPECT_EQ(peer_.shown().front().summary, QStringLiteral("Glintwatch is no longer your default browser"));
}

}  // namespace
}  // namespace gw::testing
