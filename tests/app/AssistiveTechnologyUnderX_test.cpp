// The built application as a screen reader reads it, again and again, while its windows come and
// go. A private X server (no tray on it), a session bus and the accessibility bus; the application
// started through its launcher from a fresh home with a held link, so onboarding opens at its first
// step and the held link waits for it (the demonstration and, once onboarding is done, the held
// links bring the hold window). A reader that listens to the application's events, as a screen
// reader does, then walks every object of every window the application shows (names,
// descriptions, roles, states, attributes, relations, values, text, actions, extents) while the
// hold window's details open and close, held links are sent back and others arrive, a tray comes
// and goes, onboarding goes through its steps and the default-browser guide to its end, and the
// main window opens on its sections. The application must live through all of it, show the reader
// no element of the invalid role, and end cleanly when the session ends.
#include <gtest/gtest.h>

#ifdef GW_ASSISTIVE_TECHNOLOGY_APP

#include <signal.h>
#include <sys/wait.h>

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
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

    // Presses a control on screen in any of the application's windows whose name is `name` (or
    // starts with it, when `prefix`), when one is there.
    bool press(const QString& name, bool prefix = false) {
        for (const AtSpiNode& window : at_.children(app_)) {
            const std::vector<AtSpiNode> found = at_.find(window, [&](const QString&, const QString& n) {
                return prefix ? n.startsWith(name, Qt::CaseInsensitive) : n == name;
            });
            for (const AtSpiNode& control : found) {
                if (at_.doAction(control, QStringLiteral("Press"))) return true;
            }
        }
        return false;
    }

    // Asks the accessibility registry for the application's events, as a screen reader does when
    // it starts: the application then reports every change of its windows over the bus.
    bool listen() {
        for (const char* kind : {"object:", "window:", "focus:"}) {
            QDBusMessage ask = QDBusMessage::createMethodCall(
                QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry"),
                QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"));
            ask << QString::fromLatin1(kind);
            if (at_.bus().call(ask, QDBus::Block, 10000).type() != QDBusMessage::ReplyMessage) return false;
        }
        return true;
    }

    // This process as a screen reader: on the accessibility bus, listening to the application.
    void startReading() {
        static int argc = 1;
        static char name[] = "assistive-technology-reader";
        static char* argv[] = {name, nullptr};
        reader_ = std::make_unique<QApplication>(argc, argv);
        ASSERT_TRUE(at_.connect()) << "the accessibility bus";
        ASSERT_TRUE(listen()) << "the accessibility registry takes a screen reader's listeners";
    }

    // A second start of the launcher: it hands its links (or a request to show the main window)
    // to the running application. Not waited for: the reader reads on while it is handled.
    void secondStart(const std::vector<std::string>& arguments) {
        const pid_t second = test::spawnProgram(std::string(GW_BIN_DIR) + "/glintwatch", arguments);
        if (second > 0) seconds_.push_back(second);
    }

    // A tray comes (the XEmbed tray host trayer, along the top edge) or goes, as when the
    // desktop's panel restarts; without trayer nothing changes.
    void startTray() {
        tray_.stop();
        if (const std::optional<std::string> trayer = test::systemProgram("trayer"))
            tray_.launch({*trayer, "--edge", "top", "--align", "right", "--widthtype", "request", "--heighttype",
                          "pixel", "--height", "24", "--SetDockType", "true"});
    }

    // Reads everything a screen reader reads of one node, then of its children; every so many
    // nodes, the next change of `changes` is made, so windows open and close under the reader.
    void walk(const AtSpiNode& from, int depth) {
        if (!from.valid() || depth > 40 || !failure_.empty()) return;
        if (++visited_ % 10 == 0) change();
        at_.property(from, accessible, QStringLiteral("Name"));
        at_.property(from, accessible, QStringLiteral("Description"));
        for (const char* member : {"GetState", "GetAttributes", "GetRelationSet"})
            at_.ask(from, accessible, QString::fromLatin1(member));
        // An element without a role of its own reads as the invalid role (ATSPI_ROLE_INVALID, 0).
        if (const std::optional<QDBusMessage> role = at_.ask(from, accessible, QStringLiteral("GetRole"));
            role && !role->arguments().isEmpty() && role->arguments().at(0).toUInt() == 0)
            withoutRole_ << QStringLiteral("%1 \"%2\" (%3)").arg(at_.roleName(from), at_.name(from), from.path);
        QStringList interfaces;
        if (const std::optional<QDBusMessage> answer = at_.ask(from, accessible, QStringLiteral("GetInterfaces"));
            answer && !answer->arguments().isEmpty())
            interfaces = answer->arguments().at(0).toStringList();
        if (interfaces.contains(QStringLiteral("org.a11y.atspi.Component"))) at_.extents(from);
        if (interfaces.contains(QStringLiteral("org.a11y.atspi.Action"))) at_.actions(from);
        if (interfaces.contains(QStringLiteral("org.a11y.atspi.Value"))) {
            for (const char* name : {"CurrentValue", "MinimumValue", "MaximumValue"})
                at_.property(from, QStringLiteral("org.a11y.atspi.Value"), QString::fromLatin1(name));
        }
        if (interfaces.contains(QStringLiteral("org.a11y.atspi.Text"))) {
            const QString text = QStringLiteral("org.a11y.atspi.Text");
            at_.property(from, text, QStringLiteral("CharacterCount"));
            at_.property(from, text, QStringLiteral("CaretOffset"));
            at_.ask(from, text, QStringLiteral("GetText"), {0, -1});
            at_.ask(from, text, QStringLiteral("GetAttributeRun"), {0, false});
        }
        if (interfaces.contains(QStringLiteral("org.a11y.atspi.Table"))) {
            const QString table = QStringLiteral("org.a11y.atspi.Table");
            at_.property(from, table, QStringLiteral("NRows"));
            at_.property(from, table, QStringLiteral("NColumns"));
        }
        if (interfaces.contains(QStringLiteral("org.a11y.atspi.Selection")))
            at_.property(from, QStringLiteral("org.a11y.atspi.Selection"), QStringLiteral("NSelectedChildren"));
        for (const AtSpiNode& child : at_.children(from)) walk(child, depth + 1);
        std::string why;
        if (failure_.empty() && !alive(why))
            failure_ = "the application " + why + " while a reader walked its windows";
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
    std::unique_ptr<QApplication> reader_;
    test::ReadyChild tray_;
    AtSpiNode app_;
    pid_t application_ = -1;
    std::vector<pid_t> seconds_;
    std::vector<std::function<void()>> changes_;
    std::size_t nextChange_ = 0;
    long visited_ = 0;
    std::string failure_;
    QStringList withoutRole_;
};

TEST_F(AssistiveTechnologyUnderX, AReaderWalkingEveryWindowCrashesNothing) {
    ASSERT_NO_FATAL_FAILURE(startReading());

    // A first start from a fresh home with a held link: onboarding first, the link waiting.
    application_ = test::spawnProgram(std::string(GW_BIN_DIR) + "/glintwatch", {heldLink});
    ASSERT_GT(application_, 0);
    const std::optional<AtSpiNode> root = at_.application(QStringLiteral("Glintwatch"));
    ASSERT_TRUE(root) << "the application is on the accessibility bus, named Glintwatch\n" << test::readFile(log_);
    app_ = *root;
    ASSERT_TRUE(test::spinUntil([&] { return !windows(QStringLiteral("Glintwatch")).empty(); }, 30000))
        << "onboarding\n" << test::readFile(log_);

    // What changes under the reader, in turn: the hold's details open and close, a held link is
    // sent back and another arrives, a tray comes and goes, onboarding goes through its steps (the
    // default-browser guide and the browser choice among them) to its end, and the main window
    // opens on its sections.
    changes_ = {
        [&] { press(QStringLiteral("More details")); },
        [&] { press(QStringLiteral("Get Started")); },
        [&] { press(QStringLiteral("Go back"), true); },
        [&] { press(QStringLiteral("Continue")); },
        [&] { secondStart({heldLink}); },
        [&] { press(QStringLiteral("Continue")); },
        [&] { press(QStringLiteral("More details")); },
        [&] { startTray(); },
        [&] { press(QStringLiteral("Make Glintwatch Default")); },
        [&] { press(QStringLiteral("Do this later")); },
        [&] { press(QStringLiteral("Continue without it")); },
        [&] { press(QStringLiteral("Continue")); },
        [&] { tray_.stop(); },
        [&] { press(QStringLiteral("Try a suspicious link")); },
        [&] { press(QStringLiteral("Continue")); },
        [&] { press(QStringLiteral("Done")); },
        [&] { secondStart({}); },
        [&] { press(QStringLiteral("Settings")); },
        [&] { press(QStringLiteral("More details")); },
        [&] { startTray(); },
        [&] { press(QStringLiteral("Activity")); },
        [&] { secondStart({secondHeldLink}); },
        [&] { tray_.stop(); },
        [&] { press(QStringLiteral("Dashboard")); },
        [&] { press(QStringLiteral("Go back"), true); },
    };

    // Every window, several times over, listed afresh for each walk: at least two walks, and more
    // until every change has been made under the reader.
    QStringList walked;
    constexpr int rounds = 2;
    constexpr int mostRounds = 8;
    for (int round = 0; (round < rounds || nextChange_ < changes_.size()) && round < mostRounds && failure_.empty();
         ++round) {
        for (const AtSpiNode& window : at_.children(app_)) {
            walked << at_.name(window);
            walk(window, 0);
        }
        std::string why;
        if (failure_.empty() && !alive(why)) failure_ = "the application " + why + " between walks";
    }
    for (const pid_t second : seconds_) test::waitForExit(second);
    ASSERT_TRUE(failure_.empty()) << failure_ << "\n" << test::readFile(log_);
    EXPECT_GT(visited_, 200) << "the reader met the windows' objects";
    EXPECT_GE(nextChange_, changes_.size()) << "every change was made under the reader";
    withoutRole_.removeDuplicates();
    EXPECT_TRUE(withoutRole_.isEmpty()) << "elements of the invalid role:\n"
                                        << withoutRole_.join(QLatin1Char('\n')).toStdString();
    for (const QString& title : {QStringLiteral("Held for review"), QStringLiteral("Glintwatch")})
        EXPECT_TRUE(walked.contains(title)) << title.toStdString() << " in " << walked.join(", ").toStdString();

    // The session ends: the application quits cleanly.
    const std::optional<int> status = test::endProgram(std::exchange(application_, -1), SIGTERM);
    EXPECT_EQ(status, std::optional<int>(0)) << "the application ends cleanly\n" << test::readFile(log_);
}

// Started again and again with the accessibility bus up, the application reads as Glintwatch
// from the moment its bridge is on the bus, before and after its first window is up: never by the
// name the desktop files it under.
TEST_F(AssistiveTechnologyUnderX, TheApplicationReadsAsGlintwatch) {
    ASSERT_NO_FATAL_FAILURE(startReading());

    constexpr int starts = 5;
    for (int start = 1; start <= starts; ++start) {
        // Every other start carries a held link, as a click does.
        std::vector<std::string> arguments;
        if (start % 2 == 0) arguments.push_back(secondHeldLink);
        application_ = test::spawnProgram(std::string(GW_BIN_DIR) + "/glintwatch", arguments);
        ASSERT_GT(application_, 0);
        // The launcher becomes the application in the same process.
        const std::optional<AtSpiNode> root = at_.applicationOf(application_);
        ASSERT_TRUE(root) << "start " << start << ": the application is on the accessibility bus\n"
                          << test::readFile(log_);
        EXPECT_EQ(at_.name(*root).toStdString(), "Glintwatch") << "start " << start << ", as it comes on the bus";
        app_ = *root;
        ASSERT_TRUE(test::spinUntil(
            [&] {
                for (const AtSpiNode& child : at_.children(app_))
                    if (at_.showing(child)) return true;
                return false;
            },
            30000))
            << "start " << start << ": a window is up\n" << test::readFile(log_);
        EXPECT_EQ(at_.name(*root).toStdString(), "Glintwatch") << "start " << start << ", with its window up";
        const std::optional<int> status = test::endProgram(std::exchange(application_, -1), SIGTERM);
        EXPECT_EQ(status, std::optional<int>(0)) << "start " << start << " ends cleanly\n" << test::readFile(log_);
    }
}

}  // namespace
}  // namespace gw

#else

TEST(AssistiveTechnologyUnderX, AReaderWalkingEveryWindowCrashesNothing) {
    GTEST_SKIP() << "built without the windowed application";
}

TEST(AssistiveTechnologyUnderX, TheApplicationReadsAsGlintwatch) {
    GTEST_SKIP() << "built without the windowed application";
}

#endif
