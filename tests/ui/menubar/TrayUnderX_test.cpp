// The status item against a real tray: a private X server (Xvfb) with an XEmbed tray host from
// the distribution (trayer) along its top edge. The icon appears in the tray, its picture follows
// the state, and a real click on it opens the panel under it. Without an X server that can start,
// or without the tray program, the test says so and skips.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QThread>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/PrivateSessionBus.h"
#include "tests/ui/kit/KitTestApp.h"
#include "tests/ui/menubar/MenubarTestSupport.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Symbols.h"
#include "ui/menubar/MenuBarPanel.h"
#include "ui/menubar/StatusIcon.h"
#include "ui/menubar/StatusItem.h"

extern char** environ;

namespace gw {
namespace {

std::optional<std::string> program(const std::string& name) {
    for (const char* folder : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const std::filesystem::path path = std::filesystem::path(folder) / name;
        if (access(path.c_str(), X_OK) == 0) return path.string();
    }
    return std::nullopt;
}

// A child process of this test, ended with it.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }

    bool start(const std::vector<std::string>& arguments, posix_spawn_file_actions_t* actions = nullptr) {
        std::vector<char*> argv;
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        return posix_spawn(&pid_, argv[0], actions, nullptr, argv.data(), environ) == 0;
    }
    bool running() {
        if (pid_ <= 0) return false;
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
        return pid_ > 0;
    }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

bool spinUntil(const std::function<bool()>& ready, int milliseconds = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!ready()) {
        if (clock.elapsed() > milliseconds) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        usleep(10000);
    }
    return true;
}

// Runs a program to its end; true when it succeeded.
bool run(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Starts Xvfb on a free display (it names the display on a pipe) and answers the display.
std::optional<std::string> startServerOnce(Child& server, std::string& why) {
    const std::optional<std::string> xvfb = program("Xvfb");
    if (!xvfb) {
        why = "Xvfb is not installed";
        return std::nullopt;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        why = "no pipe";
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The read end first: it may be descriptor 3 itself.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const bool started = server.start({*xvfb, "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                                       "-noreset"},
                                      &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    char buffer[32];
    while (started && number.find('\n') == std::string::npos && poll(&wait, 1, 30'000) == 1) {
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got <= 0) break;
        number.append(buffer, static_cast<std::size_t>(got));
    }
    close(fds[0]);
    if (!started || number.find('\n') == std::string::npos) {
        why = "Xvfb did not start";
        return std::nullopt;
    }
    return ":" + number.substr(0, number.find('\n'));
}

// Servers started at the same moment may pick the same free display number, and the one that
// loses ends at once without naming one: it is started again, to pick another.
std::optional<std::string> startServer(Child& server, std::string& why) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        server.stop();
        if (std::optional<std::string> display = startServerOnce(server, why)) return display;
    }
    return std::nullopt;
}

// The pixels on screen where the tray shows the icon.
QImage onScreen(const QRect& rect) {
    return QGuiApplication::primaryScreen()->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height()).toImage();
}

class TrayUnderX : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        const std::optional<std::string> display = startServer(server_, why);
        if (!display) GTEST_SKIP() << "no X server can start here: " << why;
        trayer_ = program("trayer");
        if (!trayer_) GTEST_SKIP() << "the XEmbed tray host trayer is not installed";
        setenv("DISPLAY", display->c_str(), 1);
        // No StatusNotifierItem host can answer: the icon goes to the XEmbed tray.
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/glintwatch-test-bus", 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        unsetenv("WAYLAND_DISPLAY");
    }

    // The XEmbed tray along the top edge, its background the colour given (0xRRGGBB).
    void startTray(const std::string& colour = "0xeeeeee") {
        ASSERT_TRUE(tray_.start({*trayer_, "--edge", "top", "--align", "right", "--widthtype", "request",
                                 "--heighttype", "pixel", "--height", "24", "--SetDockType", "true",
                                 "--transparent", "true", "--alpha", "0", "--tint", colour}));
    }
    void TearDown() override {
        panel_.reset();
        delete application_;
        application_ = nullptr;
        tray_.stop();
        server_.stop();
    }

    void makeApplication() {
        static int argc = 1;
        static char name[] = "tray-under-x";
        static char* argv[] = {name, nullptr};
        application_ = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        Fonts::setFamilies(QStringLiteral("DejaVu Sans"), QStringLiteral("DejaVu Sans Mono"));
        Symbols::setFolder(std::filesystem::path(GW_SHARE_DIR) / "icons");
    }

    static PanelSnapshot state(AppState appState) {
        PanelSnapshot snapshot;
        snapshot.state = appState;
        return snapshot;
    }

    Child server_;
    Child tray_;
    std::optional<std::string> trayer_;
    QApplication* application_ = nullptr;
    std::unique_ptr<test::RecordingPanelHost> host_;
    std::unique_ptr<MenuBarPanel> panel_;
};

TEST_F(TrayUnderX, TheIconAppearsFollowsTheStateAndOpensThePanelUnderIt) {
    startTray();
    makeApplication();
    ASSERT_TRUE(spinUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); })) << "trayer took the tray";
    host_ = std::make_unique<test::RecordingPanelHost>(false);
    auto item = std::make_unique<TrayStatusItem>();
    TrayStatusItem* tray = item.get();
    panel_ = std::make_unique<MenuBarPanel>(host_.get(), std::move(item));
    panel_->apply(state(AppState::checking));
    ASSERT_TRUE(tray->hasButton());

    // The icon is docked: it has a place on screen, inside the tray along the top edge. The tray
    // first maps it partly off the screen's corner, then moves it into place.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_TRUE(spinUntil([&] {
        const QRect where = tray->geometry();
        return where.isValid() && !where.isEmpty() && screen.contains(where) && where.top() < 24 && where.left() > 640;
    })) << "the icon is docked in the tray, at the right end of the top edge";
    const QRect where = tray->geometry();
    // The light tray's background has been read, and the glyph chosen for it.
    ASSERT_TRUE(spinUntil([&] { return tray->measuredDarkBackground() == std::optional<bool>(false); }));
    ASSERT_FALSE(tray->showsLightGlyph());
    ASSERT_TRUE(spinUntil([&] {
        const QImage shown = onScreen(where);
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                if (shown.pixel(x, y) != shown.pixel(0, 0) && qGray(shown.pixel(x, y)) < 100) return true;
            }
        }
        return false;
    })) << "the dark glyph is drawn";
    const QImage checking = onScreen(where);

    // The picture follows the state.
    panel_->apply(state(AppState::paused));
    ASSERT_TRUE(spinUntil([&] { return onScreen(where) != checking; })) << "the paused glyph replaces it";
    panel_->apply(state(AppState::checking));
    ASSERT_TRUE(spinUntil([&] { return onScreen(where) == checking; })) << "and back";

    // A real click on the icon opens the panel under it.
    const std::optional<std::string> xdotool = program("xdotool");
    if (!xdotool) GTEST_SKIP() << "xdotool is not installed: the click is not tried";
    const QPoint centre = where.center();
    ASSERT_TRUE(run({*xdotool, "mousemove", std::to_string(centre.x()), std::to_string(centre.y()), "click", "1"}));
    ASSERT_TRUE(spinUntil([&] { return panel_->isShown(); })) << "the click opens the panel";
    EXPECT_FALSE(panel_->isWindowMode());
    QWidget* view = panel_->panelView();
    ASSERT_TRUE(spinUntil([&] { return view->isVisible(); }));
    const QRect panel(view->mapToGlobal(QPoint(0, 0)), view->size());
    EXPECT_GE(panel.top(), where.bottom() - 1) << "under the icon";
    EXPECT_LE(panel.top(), where.bottom() + 40);
    EXPECT_LE(panel.left(), centre.x());
    EXPECT_GE(panel.right(), std::min(centre.x(), QGuiApplication::primaryScreen()->geometry().right()));
}

// WCAG's relative luminance of a colour and the contrast ratio of two.
double luminance(QRgb colour) {
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(colour) / 255.0) + 0.7152 * linear(qGreen(colour) / 255.0) +
           0.0722 * linear(qBlue(colour) / 255.0);
}
double contrast(QRgb a, QRgb b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// How clearly the icon on screen reads: the contrast of its pixel farthest from the tray's colour
// (its corner) with that colour, once it reaches 4.5:1 or the wait ends.
double glyphContrast(const TrayStatusItem& tray) {
    double best = 0;
    spinUntil([&] {
        const QImage shown = onScreen(tray.geometry());
        const QRgb background = shown.pixel(0, 0);
        best = 0;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) best = std::max(best, contrast(shown.pixel(x, y), background));
        }
        return best >= 4.5;
    });
    return best;
}

// The glyph is chosen for the tray's own background, measured on screen, not for the desktop's
// colour scheme: dark on a light tray beside a dark desktop, light on a dark tray beside a light
// one. What the screen shows reads clearly: the glyph's strongest pixels against the tray.
struct TrayBackground {
    const char* name;
    std::string trayColour;
    bool desktopDark;
    bool expectLightGlyph;
};

class TrayBackgrounds : public TrayUnderX, public ::testing::WithParamInterface<TrayBackground> {};

TEST_P(TrayBackgrounds, TheGlyphIsChosenForTheTraysBackground) {
    const TrayBackground& c = GetParam();
    startTray(c.trayColour);
    makeApplication();
    ASSERT_TRUE(spinUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); })) << "trayer took the tray";
    auto desktop = std::make_shared<test::FakeAppearanceSource::Shared>();
    desktop->state = {c.desktopDark, false};
    TrayStatusItem tray(std::make_shared<test::FakeAppearanceSource>(desktop));
    tray.setGlyph(StatusIcon::Variant::checking, false);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_TRUE(spinUntil([&] {
        const QRect where = tray.geometry();
        return where.isValid() && !where.isEmpty() && screen.contains(where) && where.top() < 24;
    })) << "the icon is docked";
    ASSERT_TRUE(spinUntil([&] { return tray.measuredDarkBackground() == std::optional<bool>(c.expectLightGlyph); }))
        << "the background is measured as " << (c.expectLightGlyph ? "dark" : "light");
    ASSERT_TRUE(spinUntil([&] { return tray.showsLightGlyph() == c.expectLightGlyph; }));

    // On screen: the pixel farthest from the tray's colour is the glyph's ink.
    const double best = glyphContrast(tray);
    EXPECT_GE(best, 4.5) << "the glyph's contrast with the tray is only " << best << ":1";

    // The desktop switching its scheme does not undo what the tray's background calls for.
    desktop->state = {!c.desktopDark, false};
    ASSERT_TRUE(desktop->onChange);
    desktop->onChange();
    EXPECT_EQ(tray.showsLightGlyph(), c.expectLightGlyph);
}

INSTANTIATE_TEST_SUITE_P(Trays, TrayBackgrounds,
                         ::testing::Values(TrayBackground{"LightTrayDarkDesktop", "0xeeeeee", true, false},
                                           TrayBackground{"DarkTrayLightDesktop", "0x202428", false, true}),
                         [](const ::testing::TestParamInfo<TrayBackground>& info) { return std::string(info.param.name); });

// The tray starts long after Glintwatch, a link already held: the icon Qt docks in it then is
// measured like one docked at the start, and its glyph chosen for this tray, not left as it was
// drawn for the desktop's scheme. A tray that replaces it is measured again.
TEST_F(TrayUnderX, AGlyphEmbeddedByALaterTrayIsChosenForItsBackground) {
    makeApplication();
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "no tray yet";
    auto desktop = std::make_shared<test::FakeAppearanceSource::Shared>();
    desktop->state = {false, false};
    TrayStatusItem tray(std::make_shared<test::FakeAppearanceSource>(desktop));
    tray.setGlyph(StatusIcon::Variant::checking, true);
    EXPECT_FALSE(tray.showsLightGlyph()) << "drawn for the light desktop while no tray shows it";

    // Glintwatch runs a while before the tray comes: past the seconds in which an icon docks in a
    // tray that starts with the session. Nothing changes in that time.
    QElapsedTimer running;
    running.start();
    while (running.elapsed() < 12000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        usleep(20000);
    }
    startTray("0x202020");
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_TRUE(spinUntil([&] {
        const QRect where = tray.geometry();
        return where.isValid() && !where.isEmpty() && screen.contains(where) && where.top() < 24;
    })) << "the icon is docked in the tray that came";
    ASSERT_TRUE(spinUntil([&] { return tray.measuredDarkBackground() == std::optional<bool>(true); }))
        << "the dark tray's background is measured";
    EXPECT_TRUE(tray.showsLightGlyph());
    const double best = glyphContrast(tray);
    EXPECT_GE(best, 4.5) << "the glyph's contrast with the tray is only " << best << ":1";

    // The tray quits and a light one takes its place: the icon docked there is measured anew.
    tray_.stop();
    startTray("0xeeeeee");
    ASSERT_TRUE(spinUntil([&] { return tray.measuredDarkBackground() == std::optional<bool>(false); }, 20000))
        << "the light tray's background is measured";
    EXPECT_FALSE(tray.showsLightGlyph());
}

// A StatusNotifierItem watcher with a host registered, on a connection of its own served by its own
// thread: Qt then shows the tray icon as a StatusNotifierItem, which registers here.
class FakeWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    bool hostRegistered() const { return true; }
    QStringList items() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_;
    }
    int protocolVersion() const { return 0; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
        std::lock_guard<std::mutex> lock(mutex_);
        // A service name or an object path; Qt registers its connection's name.
        items_ << (service.startsWith(QLatin1Char('/')) ? message.service() : service);
    }
    void RegisterStatusNotifierHost(const QString&) {}

private:
    mutable std::mutex mutex_;
    QStringList items_;
};

// One property of the registered item, read on a connection and a thread of the reader's own while
// the test's thread keeps serving the item.
QVariant itemProperty(const QString& address, const QString& service, const char* name) {
    QVariant value;
    std::thread reader([&] {
        QDBusConnection connection = QDBusConnection::connectToBus(address, QStringLiteral("sni-reader"));
        QDBusMessage get = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierItem") << QString::fromLatin1(name);
        const QDBusMessage reply = connection.call(get, QDBus::Block, 5000);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            value = reply.arguments().front().value<QDBusVariant>().variant();
    });
    QElapsedTimer clock;
    clock.start();
    // The item answers from this thread's event loop.
    while (reader.joinable() && clock.elapsed() < 8000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!value.isNull()) break;
        usleep(5000);
    }
    reader.join();
    QDBusConnection::disconnectFromBus(QStringLiteral("sni-reader"));
    return value;
}

// Under a StatusNotifierItem host the icon is handed over by the name of its symbolic glyph, which
// the host draws in its panel's own colour, and follows the state; the glyph files are one-colour
// outlines of the same shapes the application draws. A glyph that is not installed is not named.
TEST_F(TrayUnderX, AStatusNotifierHostIsHandedTheSymbolicGlyph) {
    test::PrivateSessionBus bus;
    if (bus.address.isEmpty()) GTEST_SKIP() << "no private session bus could start";
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.toUtf8().constData(), 1);
    // The build tree's share folder is where its icon theme is, as an installed copy's would be.
    const std::filesystem::path share = std::filesystem::path(GW_SHARE_DIR).parent_path();
    setenv("XDG_DATA_DIRS", share.c_str(), 1);
    QThread watching;
    watching.start();
    auto* watcher = new FakeWatcher;
    watcher->moveToThread(&watching);
    {
        QDBusConnection connection = QDBusConnection::connectToBus(bus.address, QStringLiteral("sni-watcher"));
        ASSERT_TRUE(connection.registerObject(QStringLiteral("/StatusNotifierWatcher"), watcher,
                                              QDBusConnection::ExportAllContents));
        ASSERT_TRUE(connection.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
    }
    makeApplication();
    {
        TrayStatusItem tray;
        tray.setGlyph(StatusIcon::Variant::checking, false);
        ASSERT_TRUE(spinUntil([&] { return !watcher->items().isEmpty(); })) << "the icon registered with the watcher";
        const QString item = watcher->items().front();
        EXPECT_EQ(itemProperty(bus.address, item, "IconName").toString(),
                  StatusIcon::symbolicName(StatusIcon::Variant::checking, false));
        tray.setGlyph(StatusIcon::Variant::paused, true);
        EXPECT_TRUE(spinUntil([&] {
            return itemProperty(bus.address, item, "IconName").toString() ==
                   StatusIcon::symbolicName(StatusIcon::Variant::paused, true);
        }));
        EXPECT_FALSE(itemProperty(bus.address, item, "IconPixmap").isNull()) << "pictures for hosts without names";

        // Not installed where the desktop looks: no name, pictures only.
        setenv("XDG_DATA_DIRS", "/nonexistent", 1);
        setenv("XDG_DATA_HOME", "/nonexistent", 1);
        tray.setGlyph(StatusIcon::Variant::checking, true);
        EXPECT_TRUE(spinUntil([&] { return itemProperty(bus.address, item, "IconName").toString().isEmpty(); }));
        unsetenv("XDG_DATA_HOME");
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("sni-watcher"));
    watching.quit();
    watching.wait();
    delete watcher;
}

}  // namespace
}  // namespace gw

#include "TrayUnderX_test.moc"
