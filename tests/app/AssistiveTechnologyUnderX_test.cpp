// The built application as a screen reader reads it, again and again, while its windows come and
// go. A private X server (no tray on it), a session bus and the accessibility bus; the application
// started through its launcher from a fresh home with a held link, so onboarding opens at its first
// step beside the hold window. A reader then walks every object of every window the application
// shows (names, descriptions, roles, states, attributes, relations, values, text, actions, extents)
// while the hold window's details open and close, the main window opens and changes section, and a
// held link is sent back and another one held. The application must live through all of it and
// end cleanly when the session ends.
#include <gtest/gtest.h>

#ifdef GW_ASSISTIVE_TECHNOLOGY_APP

#include <signal.h>
#include <sys/wait.h>

#include <QApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateHome.h"
#include "tests/support/TestFiles.h"
#include "tests/ui/kit/AtSpiDesktop.h"

namespace gw {
namespace {

namespace fs = std::filesystem;
using test::AtSpiNode;

const QString accessible = QStringLiteral("org.a11y.atspi.Accessible");

// The link of the reports: an IDN look-alike of a well-known name, which the engine holds.
constexpr const char* heldLink = "http://xn--pple-43d.com/login";
constexpr const char* secondHeldLink = "https://paypal.com.secure-login.example/verify";

// How the application ended, in words, for the failure messages.
std::string ending(int status) {
    if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    return "stopped";
}

class AssistiveTechnologyUnderX : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        // The server and the session bus first: the bus finds the accessibility bus's launcher
        // through the system's data folders, which the private home's replace below.
        if (!test::systemProgram("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/bootstrap installs it)";
        if (const std::optional<std::string> why = at_.start()) FAIL() << "no private desktop: " << *why;
        const test::PrivateHome home(fs::path(folder_.path().toStdString()));
        home.installFakeBrowser(home.root() / "opened.txt");
        log_ = home.log();
        home.use();
        unsetenv("XDG_CURRENT_DESKTOP");
    }

    void TearDown() override {
        if (application_ > 0) test::endProgram(application_, SIGKILL);
    }

    // Whether the application still runs; when it has ended, how, in `why`.
    bool alive(std::string& why) {
        if (application_ <= 0) return false;
        int status = 0;
        if (waitpid(application_, &status, WNOHANG) != application_) return true;
        application_ = -1;
        why = ending(status);
        return false;
    }

    // The application's top-level windows on the bus whose name is `title`, shown.
    std::vector<AtSpiNode> windows(const QString& title) {
        std::vector<AtSpiNode> found;
        for (const AtSpiNode& child : at_.children(app_)) {
            if (at_.name(child) == title && at_.showing(child)) found.push_back(child);
        }
        return found;
    }

    // The first node on screen in the application's windows with `role` whose name `wanted` takes.
    std::optional<AtSpiNode> node(const QString& role, const std::function<bool(const QString&)>& wanted) {
        for (const AtSpiNode& window : at_.children(app_)) {
            const std::vector<AtSpiNode> nodes =
                at_.find(window, [&](const QString& r, const QString& n) { return r == role && wanted(n); });
            if (!nodes.empty()) return nodes.front();
        }
        return std::nullopt;
    }

    // Presses the button named so (a start of it), when one is on screen.
    bool press(const QString& role, const QString& name) {
        const std::optional<AtSpiNode> button =
            node(role, [&](const QString& n) { return n.startsWith(name, Qt::CaseInsensitive); });
        return button && at_.doAction(*button, QStringLiteral("Press"));
    }

    // A second start of the launcher: it hands its links (or a request to show the main window)
    // to the running application. Not waited for: the reader reads on while it is handled.
    void secondStart(const std::vector<std::string>& arguments) {
        const pid_t second = test::spawnProgram(std::string(GW_BIN_DIR) + "/glintwatch", arguments);
        if (second > 0) seconds_.push_back(second);
    }

    // Reads everything a screen reader reads of one node, then of its children; every so many
    // nodes, the next change of `changes` is made, so windows open and close under the reader.
    void walk(const AtSpiNode& from, int depth) {
        if (!from.valid() || depth > 40 || !failure_.empty()) return;
        if (++visited_ % 40 == 0) change();
        for (const char* name : {"Name", "Description", "ChildCount", "Locale", "AccessibleId"})
            at_.property(from, accessible, QString::fromLatin1(name));
        for (const char* member : {"GetRole", "GetRoleName", "GetLocalizedRoleName", "GetState", "GetAttributes",
                                   "GetRelationSet", "GetIndexInParent", "GetApplication"})
            at_.ask(from, accessible, QString::fromLatin1(member));
        QStringList interfaces;
        if (const std::optional<QDBusMessage> answer = at_.ask(from, accessible, QStringLiteral("GetInterfaces"));
            answer && !answer->arguments().isEmpty())
            interfaces = answer->arguments().at(0).toStringList();
        if (interfaces.contains(QStringLiteral("org.a11y.atspi.Component"))) at_.extents(from);
        if (interfaces.contains(QStringLiteral("org.a11y.atspi.Action"))) {
            at_.property(from, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("NActions"));
            at_.actions(from);
        }
        if (interfaces.contains(QStringLiteral("org.a11y.atspi.Value"))) {
            for (const char* name : {"CurrentValue", "MinimumValue", "MaximumValue", "MinimumIncrement"})
                at_.property(from, QStringLiteral("org.a11y.atspi.Value"), QString::fromLatin1(name));
        }
        if (interfaces.contains(QStringLiteral("org.a11y.atspi.Text"))) {
            const QString text = QStringLiteral("org.a11y.atspi.Text");
            at_.property(from, text, QStringLiteral("CharacterCount"));
            at_.property(from, text, QStringLiteral("CaretOffset"));
            at_.ask(from, text, QStringLiteral("GetText"), {0, -1});
            at_.ask(from, text, QStringLiteral("GetAttributeRun"), {0, false});
            at_.ask(from, text, QStringLiteral("GetTextAtOffset"), {0, quint32(1)});
            at_.ask(from, text, QStringLiteral("GetNSelections"));
        }
        if (interfaces.contains(QStringLiteral("org.a11y.atspi.Table"))) {
            const QString table = QStringLiteral("org.a11y.atspi.Table");
            at_.property(from, table, QStringLiteral("NRows"));
            at_.property(from, table, QStringLiteral("NColumns"));
            at_.ask(from, table, QStringLiteral("GetAccessibleAt"), {0, 0});
            at_.ask(from, table, QStringLiteral("GetColumnHeader"), {0});
        }
        if (interfaces.contains(QStringLiteral("org.a11y.atspi.Selection")))
            at_.property(from, QStringLiteral("org.a11y.atspi.Selection"), QStringLiteral("NSelectedChildren"));
        for (const AtSpiNode& child : at_.children(from)) walk(child, depth + 1);
        std::string why;
        if (!alive(why)) failure_ = "the application " + why + " while a reader walked its windows";
    }

    // The next change of windows, in turn.
    void change() {
        if (changes_.empty()) return;
        changes_[nextChange_ % changes_.size()]();
        ++nextChange_;
    }

    QTemporaryDir folder_;
    fs::path log_;
    test::AtSpiDesktop at_;
    AtSpiNode app_;
    pid_t application_ = -1;
    std::vector<pid_t> seconds_;
    std::vector<std::function<void()>> changes_;
    std::size_t nextChange_ = 0;
    long visited_ = 0;
    std::string failure_;
};

TEST_F(AssistiveTechnologyUnderX, AReaderWalkingEveryWindowCrashesNothing) {
    static int argc = 1;
    static char name[] = "assistive-technology-reader";
    static char* argv[] = {name, nullptr};
    QApplication reader(argc, argv);
    ASSERT_TRUE(at_.connect()) << "the accessibility bus";

    // A first start from a fresh home with a held link: onboarding and the hold window.
    application_ = test::spawnProgram(std::string(GW_BIN_DIR) + "/glintwatch", {heldLink});
    ASSERT_GT(application_, 0);
    const std::optional<AtSpiNode> root = at_.application(QStringLiteral(GW_APP_ID));
    ASSERT_TRUE(root) << "the application is on the accessibility bus\n" << test::readFile(log_);
    app_ = *root;
    ASSERT_TRUE(test::spinUntil([&] { return !windows(QStringLiteral("Held for review")).empty(); }, 30000))
        << "the hold window\n" << test::readFile(log_);
    ASSERT_TRUE(test::spinUntil([&] { return !windows(QStringLiteral("Glintwatch")).empty(); }, 30000))
        << "onboarding";

    // What changes under the reader, in turn: the hold's details open and close, the main window
    // opens on its sections, and a held link is sent back while another arrives.
    const QString button = QStringLiteral("push button");
    const QString row = QStringLiteral("radio button");
    changes_ = {
        [&] { press(button, QStringLiteral("More details")); },
        [&] { secondStart({}); },
        [&] { press(row, QStringLiteral("Settings")); },
        [&] { press(button, QStringLiteral("More details")); },
        [&] { press(row, QStringLiteral("Activity")); },
        [&] { press(button, QStringLiteral("Go back")); },
        [&] { secondStart({secondHeldLink}); },
        [&] { press(row, QStringLiteral("Trusted Sites")); },
        [&] { press(button, QStringLiteral("More details")); },
        [&] { press(row, QStringLiteral("Dashboard")); },
        [&] { press(button, QStringLiteral("Go back")); },
        [&] { secondStart({heldLink}); },
        [&] { press(row, QStringLiteral("About")); },
    };

    // Every window, several times over; the windows are listed afresh for each walk.
    constexpr int rounds = 4;
    for (int round = 0; round < rounds && failure_.empty(); ++round) {
        for (const AtSpiNode& window : at_.children(app_)) walk(window, 0);
        std::string why;
        if (failure_.empty() && !alive(why)) failure_ = "the application " + why + " between walks";
    }
    for (const pid_t second : seconds_) test::waitForExit(second);
    ASSERT_TRUE(failure_.empty()) << failure_ << "\n" << test::readFile(log_);
    EXPECT_GT(visited_, 200) << "the reader met the windows' objects";
    EXPECT_GE(nextChange_, changes_.size()) << "every change was made under the reader";

    // The session ends: the application quits cleanly.
    const std::optional<int> status = test::endProgram(std::exchange(application_, -1), SIGTERM);
    EXPECT_EQ(status, std::optional<int>(0)) << "the application ends cleanly\n" << test::readFile(log_);
}

}  // namespace
}  // namespace gw

#else

TEST(AssistiveTechnologyUnderX, AReaderWalkingEveryWindowCrashesNothing) {
    GTEST_SKIP() << "built without the windowed application";
}

#endif
