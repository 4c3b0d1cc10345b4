// The default-browser guide with a fake owner: success at once when Glintwatch already holds the
// role (no timer), waiting while it does not, the switch to success with one announcement and
// "Done", the keys, the closing roads, and the fit on a short screen.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/AssociationFile.h"
#include "tests/ui/setup/SetupTestSupport.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/PillButton.h"
#include "ui/kit/Theme.h"
#include "ui/setup/DefaultBrowserGuide.h"
#include "ui/setup/DefaultBrowserGuideViews.h"
#include "ui/setup/OnboardingViews.h"

namespace gw {
namespace {

using namespace std::chrono_literals;

// Compared by exact equality with the status label, so a change of wording, dash or apostrophe in
// the guide fails these tests. The success text also has to match the recorded announcement.
const QString waitingText = QStringLiteral("Waiting \u2014 this ticks the moment you switch.");
const QString successText = QStringLiteral("You\u2019re all set \u2014 Glintwatch is now your default browser.");

// Stands in for the guide's owner. The flags are read at the moment a callback runs, so a test can
// flip one while the guide is polling. The counters record which callbacks ran and how often.
struct FakeOwner {
    bool http = false;
    bool https = false;
    bool opens = true;
    bool settingsApp = true;
    // What making the change does: whether the desktop reports it done, and whether the roles
    // then read back as Glintwatch's.
    bool makeReports = true;
    // Independent of `makeReports`, so a change can be reported done and still not be in force.
    // When false, both roles keep whatever value they had.
    bool makeTakes = true;
    int made = 0;
    int opened = 0;
    int closed = 0;
    int asked = 0;

    // The lambdas capture `this`, so the owner has to outlive the guide that holds them. The tests
    // declare the owner first, and locals are destroyed in reverse order.
    DefaultBrowserGuideInterface::Callbacks callbacks() {
        DefaultBrowserGuideInterface::Callbacks c;
        c.onOpenSettings = [this] {
            ++opened;
            return opens;
        };
        // The owner's test: both roles, https asked only when http holds.
        c.isDefaultNow = [this] {
            // Counted on each call, whoever makes it, so a test can tell polling from silence by
            // comparing this number before and after a wait.
            ++asked;
            return http && https;
        };
        c.onClose = [this] { ++closed; };
        c.canOpenSettings = [this] { return settingsApp; };
        c.makeDefault = [this] {
            ++made;
            // Both roles move together and `isDefaultNow` reads the same two flags, so this
            // simulates a change that reads back. The returned report is a separate answer and
            // does not depend on it.
            if (makeTakes) http = https = true;
            return makeReports;
        };
        // The command constant used further down ends with this same ID; the two have to be
        // changed together.
        c.desktopID = "app.glintwatch.Glintwatch.desktop";
        return c;
    }
};

class GuideTest : public ::testing::Test {
protected:
    // gtest builds a fresh fixture for each test, so the recorder is requested before any guide
    // exists. Tests that loop over cases share one recorder and have to clear it themselves.
    void SetUp() override {
        test::controlAppearance();
        announcements_ = test::recordAnnouncements();
    }
    std::shared_ptr<std::vector<test::Announcement>> announcements_;
};

// Both roles hold before the guide is built, so success has to be reached within `show()` itself:
// no event loop runs between the call and the checks.
TEST_F(GuideTest, AlreadyTheDefaultShowsSuccessAtOnceWithoutATimer) {
    FakeOwner owner;
    owner.http = owner.https = true;
    DefaultBrowserGuide guide(owner.callbacks());
    EXPECT_FALSE(guide.window()->isVisible()) << "built, not shown";
    guide.show();
    EXPECT_TRUE(guide.succeeded());
    EXPECT_FALSE(guide.polling());
    EXPECT_EQ(guide.primaryButton()->text(), "Done");
    // `isVisibleTo` asks whether the widget would show if the window did, so it tests the guide's
    // own hiding of the button and not the state of the screen.
    EXPECT_FALSE(guide.laterButton()->isVisibleTo(guide.window()));
    EXPECT_FALSE(guide.spinner()->isVisibleTo(guide.window()));
    EXPECT_FALSE(guide.spinner()->isAnimating());
    EXPECT_TRUE(guide.statusIcon()->isVisibleTo(guide.window()));
    EXPECT_EQ(guide.statusLabel()->plainText(), successText);
    EXPECT_EQ(guide.statusLabel()->text().runs()[0].color, Theme::successText);
    // `focusWidget()` gives the window's chosen focus child even when the window is not active, so
    // this check does not need `showActive`.
    EXPECT_EQ(guide.window()->focusWidget(), guide.primaryButton());
    // An ASSERT, because the next lines index element 0 and would read past an empty list.
    ASSERT_EQ(announcements_->size(), 1u);
    EXPECT_EQ((*announcements_)[0].text, successText);
    EXPECT_EQ((*announcements_)[0].priority, Announcer::mediumPriority);

    // Shown again: still no timer, no second announcement.
    guide.show();
    EXPECT_FALSE(guide.polling());
    EXPECT_EQ(announcements_->size(), 1u);
}

// Walks one guide from waiting to success. With http true and https false, `http && https` is
// false, so half the change has to count as no change.
TEST_F(GuideTest, OnlyTheHttpRoleKeepsItWaitingAndBothTurnItToSuccess) {
    FakeOwner owner;
    owner.http = true;
    // The short interval replaces the guide's default so that several ticks fit into a test.
    DefaultBrowserGuide guide(owner.callbacks(), 20ms);
    guide.show();
    EXPECT_TRUE(guide.polling());
    // Polled while waiting: as many ticks as it takes for three answers, however late they come.
    ASSERT_TRUE(test::spinUntil([&] { return owner.asked >= 3; }, 10000)) << "polled while waiting";
    EXPECT_FALSE(guide.succeeded());
    EXPECT_EQ(guide.statusLabel()->plainText(), waitingText);
    EXPECT_EQ(guide.primaryButton()->text(), "Open Settings");
    EXPECT_TRUE(guide.laterButton()->isVisibleTo(guide.window()));
    EXPECT_TRUE(guide.spinner()->isAnimating());
    // Waiting is silent: three or more unsuccessful answers have come back by now, and none of
    // them may be announced.
    EXPECT_TRUE(announcements_->empty());

    // Only the fake's state changes here. The test does not call `refreshStatus()`, so the switch
    // to success has to come from the guide's own polling.
    owner.https = true;
    ASSERT_TRUE(test::spinUntil([&] { return guide.succeeded(); }, 10000));
    EXPECT_FALSE(guide.polling());
    EXPECT_EQ(guide.primaryButton()->text(), "Done");
    const int asked = owner.asked;
    // Long enough for several ticks at the 20 ms interval, so a timer left running would raise
    // `asked` above the number saved just before.
    test::spin(80);
    EXPECT_EQ(owner.asked, asked) << "no polling after success";
    ASSERT_EQ(announcements_->size(), 1u);
    EXPECT_EQ((*announcements_)[0].text, successText);
    EXPECT_EQ((*announcements_)[0].window, guide.window());

    // Success does not go back.
    owner.https = false;
    // Called by hand because the timer has stopped. The owner would now answer false, so this
    // shows that success is latched and not recomputed.
    guide.refreshStatus();
    EXPECT_TRUE(guide.succeeded());
}

// The same key has two meanings, decided by the guide's state. Waiting, it raises `opened` to 1
// and leaves the window up; after success, `opened` stays at 1 and `closed` becomes 1.
TEST_F(GuideTest, ReturnOpensSettingsWhileWaitingAndClosesWhenDone) {
    FakeOwner owner;
    DefaultBrowserGuide guide(owner.callbacks(), 20ms);
    guide.show();
    // The window is made active before the key is sent, as it would be for a user who is typing.
    test::showActive(*guide.window());
    test::pressKey(guide.window(), Qt::Key_Return);
    EXPECT_EQ(owner.opened, 1);
    EXPECT_TRUE(guide.window()->isVisible());

    owner.http = owner.https = true;
    ASSERT_TRUE(test::spinUntil([&] { return guide.succeeded(); }, 10000));
    test::pressKey(guide.window(), Qt::Key_Return);
    EXPECT_EQ(owner.opened, 1);
    EXPECT_FALSE(guide.window()->isVisible());
    EXPECT_EQ(owner.closed, 1);
}

TEST_F(GuideTest, EscapeClosesInBothStates) {
    // Each pass builds its own owner and guide, so the close count starts at 0 both times and the
    // expected value is 1 in either state.
    for (bool succeeded : {false, true}) {
        SCOPED_TRACE(succeeded ? "succeeded" : "waiting");
        FakeOwner owner;
        owner.http = owner.https = succeeded;
        DefaultBrowserGuide guide(owner.callbacks(), 20ms);
        guide.show();
        test::showActive(*guide.window());
        // Guards the premise: if the guide did not start in the intended state, the Escape checks
        // below would prove nothing about it.
        ASSERT_EQ(guide.succeeded(), succeeded);
        test::pressKey(guide.window(), Qt::Key_Escape);
        EXPECT_FALSE(guide.window()->isVisible());
        EXPECT_EQ(owner.closed, 1);
        EXPECT_FALSE(guide.polling());
    }
}

TEST_F(GuideTest, ClosingBeforeSuccessStopsTheTimerAndTellsTheOwnerOnce) {
    FakeOwner owner;
    DefaultBrowserGuide guide(owner.callbacks(), 20ms);
    guide.show();
    guide.laterButton()->click();
    EXPECT_FALSE(guide.window()->isVisible());
    EXPECT_FALSE(guide.polling());
    EXPECT_EQ(owner.closed, 1);
    // Taken after the close, so questions asked while the guide was open do not count; any later
    // increase would mean that the timer outlived the window.
    const int asked = owner.asked;
    test::spin(80);
    EXPECT_EQ(owner.asked, asked);
    // Closing is idempotent: the second call finds the window already closed and must not run
    // `onClose` again, so the count stays at 1.
    guide.closeGuide();
    EXPECT_EQ(owner.closed, 1) << "a closed window does not close again";
}

// Matched as the whole text of one label, since `QStringList::contains` compares entire entries.
// Extra words in the same label would make the check fail.
const QString command = QStringLiteral("xdg-settings set default-web-browser app.glintwatch.Glintwatch.desktop");

// Texts of the visible labels inside a widget, in order.
QStringList visibleTexts(QWidget* root, QWidget* window) {
    // `findChildren` searches all levels and also returns hidden labels, so the filter below is
    // needed to leave out the route the guide is not showing.
    QStringList texts;
    for (AttributedLabel* label : root->findChildren<AttributedLabel*>()) {
        if (label->isVisibleTo(window)) texts << label->plainText();
    }
    return texts;
}

// A settings program that cannot be started: the guide offers to make the change itself on a
// click, names the command, and keeps waiting should the user switch elsewhere.
TEST_F(GuideTest, SettingsThatCannotBeOpenedTurnTheGuideToTheChangeItCanMake) {
    FakeOwner owner;
    // `settingsApp` stays true, so the guide starts on the settings route and turns to the direct
    // change only when the click's callback returns false.
    owner.opens = false;
    DefaultBrowserGuide guide(owner.callbacks(), 20ms);
    guide.show();
    EXPECT_FALSE(guide.offersDirectChange());
    guide.primaryButton()->click();
    EXPECT_EQ(owner.opened, 1);
    EXPECT_TRUE(guide.offersDirectChange());
    // The first click only tried the settings and changed what the button offers. Calling
    // `makeDefault` takes another click on the relabelled button.
    EXPECT_EQ(owner.made, 0) << "nothing changes before the user asks";
    EXPECT_TRUE(guide.directReason()->plainText().startsWith("Your desktop\u2019s settings could not be opened here"));
    EXPECT_FALSE(guide.directReason()->plainText().contains("Default Applications"));
    EXPECT_FALSE(guide.settingsRoute()->isVisibleTo(guide.window()));
    EXPECT_TRUE(visibleTexts(guide.window(), guide.window()).contains(command));
    EXPECT_EQ(guide.primaryButton()->text(), "Make Glintwatch Default");
    EXPECT_EQ(guide.statusLabel()->plainText(), waitingText);
    ASSERT_FALSE(announcements_->empty());
    EXPECT_EQ(announcements_->back().text, guide.directReason()->plainText());
    EXPECT_TRUE(guide.polling());
    // Sets the roles directly, as a switch made elsewhere would. Success then comes from polling,
    // which is why `made` is still 0 at the end.
    owner.http = owner.https = true;
    ASSERT_TRUE(test::spinUntil([&] { return guide.succeeded(); }, 10000));
    EXPECT_EQ(guide.statusLabel()->plainText(), successText);
    EXPECT_EQ(owner.made, 0);
}

// A desktop without a settings program (openbox): the guide opens on the change it can make, and
// says done only once the role reads back as Glintwatch's.
TEST_F(GuideTest, WithoutASettingsAppTheChangeIsMadeOnTheUsersClickAndReadBack) {
    // One row per outcome of the click. `reports` is what `makeDefault` returns, `takes` is
    // whether the roles really change, and `succeeds` follows the roles and not the report.
    struct Case {
        const char* name;
        bool reports;
        bool takes;
        bool succeeds;
        const char* status;  // the status line's start after the click
    };
    const Case cases[] = {
        {"made", true, true, true, "You\u2019re all set"},
        {"reported done, another still in force", true, false, false, "Your desktop still names another browser."},
        {"refused", false, false, false, "Glintwatch could not make itself the default here."},
    };
    // In the second row, `makeDefault` returns true but both roles stay false, so `isDefaultNow`
    // answers false: the guide must not say it is done, and the status names another browser as
    // still in force.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder belongs to the fixture and lives through the whole loop; without this,
        // announcements from the previous case would still be in it.
        announcements_->clear();
        FakeOwner owner;
        owner.settingsApp = false;
        owner.makeReports = c.reports;
        owner.makeTakes = c.takes;
        DefaultBrowserGuide guide(owner.callbacks(), 20ms);
        guide.show();
        EXPECT_TRUE(guide.offersDirectChange());
        EXPECT_TRUE(guide.directReason()->plainText().startsWith(
            "This desktop has no settings app for default applications that Glintwatch can open"));
        EXPECT_FALSE(guide.settingsRoute()->isVisibleTo(guide.window()));
        EXPECT_TRUE(guide.directRoute()->isVisibleTo(guide.window()));
        EXPECT_TRUE(visibleTexts(guide.window(), guide.window()).contains(command));
        EXPECT_EQ(guide.primaryButton()->text(), "Make Glintwatch Default");
        // Lets a few polling ticks pass. They may ask about the roles but must not make the change
        // without a click.
        test::spin(60);
        EXPECT_EQ(owner.made, 0) << "nothing changes before the user asks";
        EXPECT_FALSE(guide.succeeded());

        guide.primaryButton()->click();
        EXPECT_EQ(owner.made, 1);
        EXPECT_EQ(owner.opened, 0) << "no settings program is started";
        EXPECT_EQ(guide.succeeded(), c.succeeds);
        EXPECT_TRUE(guide.statusLabel()->plainText().startsWith(c.status)) << guide.statusLabel()->plainText().toStdString();
        ASSERT_FALSE(announcements_->empty());
        EXPECT_EQ(announcements_->back().text, guide.statusLabel()->plainText());
        EXPECT_EQ(guide.primaryButton()->text(), c.succeeds ? "Done" : "Make Glintwatch Default");
        // A failed attempt is not final: the button keeps its offer, and the timer goes on so that
        // running the command in a terminal can still lead to success.
        if (!c.succeeds) {
            EXPECT_TRUE(guide.statusLabel()->plainText().contains("Run the command above in a terminal"));
            EXPECT_TRUE(guide.polling()) << "still waiting for a change made elsewhere";
        }
    }
}

// Runs `work` as `user` (root reads every file: a list unreadable to a user is unreadable only to
// that user), then as before.
template <typename Work>
auto asUser(uid_t user, Work&& work) {
    // Only the effective user changes. A process started as root keeps its real and saved IDs,
    // which is what allows the switch back. When `user` is already the effective user, both calls
    // are skipped.
    const uid_t was = ::geteuid();
    // Reported with ADD_FAILURE and not ASSERT, because gtest's fatal assertions can only be used
    // in functions that return void.
    if (user != was && ::seteuid(user) != 0) ADD_FAILURE() << "seteuid: " << std::strerror(errno);
    auto answer = work();
    if (user != was && ::seteuid(was) != 0) ADD_FAILURE() << "seteuid back: " << std::strerror(errno);
    return answer;
}

// The user's list cannot take a default (it cannot be read, or GLib refuses a line): the guide
// says which file, which line and what to do, offers no command that would meet the same list,
// and stops waiting; a sound list keeps it waiting, and once the user mends the list a click
// makes the change. The list, the change and its reading back are real files.
TEST_F(GuideTest, AListThatCannotTakeADefaultSaysWhyAndStopsWaiting) {
    namespace fs = std::filesystem;
    const std::string own = "app.glintwatch.Glintwatch.desktop";
    const std::string sound = "[Default Applications]\napplication/pdf=org.gnome.Evince.desktop\n";
    enum class Shape { sound, large, unreadable, refusedLine, byteOrderMark, keyBeforeGroup };
    const struct {
        const char* name;
        Shape shape;
        // Each entry must appear somewhere in the status line. The two empty lists belong to
        // shapes that the guide accepts, which leave the loop body before this is read.
        std::vector<std::string> says;  // besides the file's path
    } cases[] = {
        {"a sound list", Shape::sound, {}},
        {"a list of over 1 MiB, which GIO reads", Shape::large, {}},
        {"a byte-order mark GLib does not read past", Shape::byteOrderMark,
         {"starts with an invisible byte-order mark", "it ignores all of that file",
          "Save the file again in a text editor as UTF-8 without a byte-order mark, then click Make Glintwatch "
          "Default again."}},
        {"a key before any group heading", Shape::keyBeforeGroup,
         {"line 2 of it (\u201cx-scheme-handler/http=firefox.desktop\u201d) comes before any [group] heading",
          "put the heading that line belongs under (such as [Default Applications]) above it, or delete the line, "
          "then click Make Glintwatch Default again."}},
        {"an unreadable list", Shape::unreadable,
         {"cannot be read or written (" + std::string(std::strerror(EACCES)) + ")",
          "Make sure you can read and write that file, then click Make Glintwatch Default again."}},
        {"a line GLib refuses", Shape::refusedLine,
         {"line 3 of it (\u201c[Default Applications\u201d)", "your desktop ignores all of that file",
          "Correct or delete that line in a text editor, then click Make Glintwatch Default again."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        announcements_->clear();
        // A new folder for each case, removed with its contents at the end of the pass, so no list
        // carries over to the next shape.
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const fs::path root = folder.path().toStdString();
        const fs::path list = root / "config/mimeapps.list";
        fs::create_directories(list.parent_path());
        // The stream closes when the lambda returns, so the text is on file before the guide
        // looks. Binary mode keeps the bytes exact. The same lambda later writes the mended list.
        const auto write = [&](const std::string& text) {
            std::ofstream out(list, std::ios::binary | std::ios::trunc);
            out << text;
        };
        switch (c.shape) {
            case Shape::refusedLine:
                write("# mine\n" + sound.substr(0, sound.find('\n') + 1) +
                      "[Default Applications\nx-scheme-handler/http=firefox.desktop\n");
                break;
            case Shape::byteOrderMark: write("\xEF\xBB\xBF" + sound); break;
            case Shape::keyBeforeGroup: write("# mine\nx-scheme-handler/http=firefox.desktop\n" + sound); break;
            // Just past the size a list was once refused at: as GIO reads it, the edit takes it.
            case Shape::large: write(sound + "# " + std::string((1 << 20) + 1, 'x') + "\n"); break;
            // Covers the sound and the unreadable shapes. The unreadable list has good content;
            // its only fault is the permissions removed further down.
            default: write(sound); break;
        }
        // Root reads every file: the list is then another user's home's, unreadable to that user.
        const uid_t user = ::geteuid() == 0 ? 65534 : ::geteuid();
        // True only when running as root, since otherwise `user` is the current user. That is also
        // the case in which chown to somebody else is permitted.
        if (user != ::geteuid()) {
            // Both folders change hands along with the list, because the change runs as that user
            // and has to work inside them. A group of -1 leaves the group as it is.
            for (const fs::path& path : {root, list.parent_path(), list}) {
                ASSERT_EQ(::chown(path.c_str(), user, static_cast<gid_t>(-1)), 0);
            }
            fs::permissions(root, fs::perms(0755));
        }
        // Comes after the list is written, since an ordinary user could not open it for writing
        // once the permissions are gone.
        if (c.shape == Shape::unreadable) fs::permissions(list, fs::perms::none);

        FakeOwner owner;
        owner.settingsApp = false;
        // Starts from the fake's callbacks and replaces those that touch the list with real file
        // work. The fake's `made` and `asked` no longer move; the local counters below take their
        // place.
        DefaultBrowserGuideInterface::Callbacks callbacks = owner.callbacks();
        int made = 0;
        int asked = 0;
        callbacks.makeDefault = [&] {
            ++made;
            return asUser(user, [&] {
                // Sets both schemes in one call, and reports success only if the list was really
                // changed.
                return AssociationFile::setDefault(list, {"x-scheme-handler/http", "x-scheme-handler/https"}, own)
                    .changed();
            });
        };
        callbacks.isDefaultNow = [&] {
            ++asked;
            return asUser(user, [&] {
                // Reads the list afresh on each call, so the answer reflects what is on disk. If
                // the file cannot be opened there is no text to parse, and neither scheme can read
                // back as ours.
                std::ifstream in(list, std::ios::binary);
                const auto file = AssociationFile::parse(std::string(std::istreambuf_iterator<char>(in), {}));
                return file && file->value("Default Applications", "x-scheme-handler/http") == own &&
                       file->value("Default Applications", "x-scheme-handler/https") == own;
            });
        };
        // Empty means that the list can take a default. Otherwise the result of the check is
        // handed over, from which the guide can word its explanation.
        callbacks.listRefusal = [&] {
            return asUser(user, [&]() -> std::optional<AssociationFile::Result> {
                AssociationFile::Result fits = AssociationFile::check(list);
                if (fits.changed()) return std::nullopt;
                return fits;
            });
        };
        DefaultBrowserGuide guide(callbacks, 20ms);
        guide.show();
        ASSERT_TRUE(guide.offersDirectChange());

        // A list that can be edited behaves like the ordinary direct change: wait, offer the
        // command, succeed on the click. The `continue` skips the refusal checks below.
        if (c.shape == Shape::sound || c.shape == Shape::large) {
            EXPECT_TRUE(guide.polling());
            EXPECT_TRUE(guide.spinner()->isAnimating());
            EXPECT_TRUE(visibleTexts(guide.window(), guide.window()).contains(command)) << "the command can work";
            EXPECT_EQ(guide.statusLabel()->plainText(), waitingText);
            guide.primaryButton()->click();
            EXPECT_TRUE(guide.succeeded());
            continue;
        }

        // Said at once, and again after the click, which changes nothing.
        for (const bool clicked : {false, true}) {
            SCOPED_TRACE(clicked ? "after the click" : "when shown");
            if (clicked) guide.primaryButton()->click();
            const QString status = guide.statusLabel()->plainText();
            EXPECT_TRUE(status.contains(QString::fromStdString(list.string()))) << status.toStdString();
            for (const std::string& part : c.says) {
                EXPECT_TRUE(status.contains(QString::fromStdString(part))) << part << " in " << status.toStdString();
            }
            EXPECT_FALSE(status.contains("terminal")) << status.toStdString();
            // The generic wording is tolerated only for the line GLib refuses. The other shapes
            // have a specific cause, which the message has to give instead.
            if (c.shape != Shape::refusedLine) {
                EXPECT_FALSE(status.contains("is not a setting")) << "the fault is named: " << status.toStdString();
            }
            const QStringList shown = visibleTexts(guide.window(), guide.window());
            EXPECT_FALSE(shown.join('\n').contains("xdg-settings")) << "no command that cannot work";
            EXPECT_FALSE(guide.polling()) << "it waits no more";
            EXPECT_FALSE(guide.spinner()->isAnimating());
            EXPECT_FALSE(guide.spinner()->isVisibleTo(guide.window()));
            EXPECT_TRUE(guide.statusIcon()->isVisibleTo(guide.window()));
            EXPECT_FALSE(guide.succeeded());
            EXPECT_EQ(guide.primaryButton()->text(), "Make Glintwatch Default");
            ASSERT_EQ(announcements_->size(), clicked ? 2u : 1u) << "said when shown, and again for the click";
            EXPECT_EQ(announcements_->back().text, status);
        }
        // Showing the guide made no attempt and the one click made exactly one, so the refusal is
        // not retried behind the user's back.
        EXPECT_EQ(made, 1);
        const int askedBefore = asked;
        test::spin(80);
        EXPECT_EQ(asked, askedBefore) << "nothing polls";

        // The user mends the list; the next click makes the change and reads it back.
        if (c.shape == Shape::unreadable) fs::permissions(list, fs::perms(0600));
        if (c.shape == Shape::refusedLine || c.shape == Shape::byteOrderMark || c.shape == Shape::keyBeforeGroup) {
            write(sound);
            // Truncating an existing file keeps its owner, but a newly created one would belong to
            // root. Setting the owner again makes the user's ownership certain in either case.
            if (user != ::geteuid()) {
                ASSERT_EQ(::chown(list.c_str(), user, static_cast<gid_t>(-1)), 0);
            }
        }
        // Nothing is polling at this point, so the guide learns of the mended list only through
        // this click, which brings `made` to 2.
        guide.primaryButton()->click();
        EXPECT_TRUE(guide.succeeded());
        EXPECT_EQ(guide.statusLabel()->plainText(), successText);
        EXPECT_EQ(made, 2);
    }
}

TEST_F(GuideTest, TheWindowFitsTheVisibleAreaAndItsContentScrolls) {
    FakeOwner owner;
    DefaultBrowserGuide guide(owner.callbacks());
    guide.show();
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // Shrinks the available area by 12 on each side: 1280 by 800 would leave 1256 by 776 for the
    // window to fit in.
    const QRect inner = screen->availableGeometry().adjusted(12, 12, -12, -12);
    const QRect frame = guide.window()->geometry();
    EXPECT_EQ(frame.width(), DefaultBrowserGuide::width);
    EXPECT_TRUE(inner.contains(frame)) << "within 12 pixels of every edge";
    QWidget* document = guide.scrollArea()->widget();
    // Conditional because the content overflows only on a short screen; on a tall one there may be
    // nothing to scroll, and a maximum of 0 is then correct.
    if (document->height() > guide.scrollArea()->viewport()->height()) {
        EXPECT_GT(guide.scrollArea()->verticalScrollBar()->maximum(), 0) << "the content scrolls";
    }
    // The primary button is scrolled into view.
    const QRect button(guide.primaryButton()->mapTo(guide.scrollArea()->viewport(), QPoint(0, 0)),
                       guide.primaryButton()->size());
    // The button's position was mapped into viewport coordinates, so the scroll offset is
    // included: a button scrolled out of view would fall outside this rectangle.
    EXPECT_TRUE(guide.scrollArea()->viewport()->rect().contains(button));
}

// An ordinary window: above the hold window while Glintwatch is active, under another
// application while that one is (the window stacking tests follow it under a window manager).
TEST_F(GuideTest, TheWindowIsAnOrdinaryTitledWindow) {
    FakeOwner owner;
    DefaultBrowserGuide guide(owner.callbacks());
    EXPECT_FALSE(guide.window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(guide.window()->windowTitle(), "Set your default browser");
    EXPECT_FALSE(guide.window()->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
}

// Checks the nesting from the outside in: card, row, menu. The 24 high menu in a 36 high row
// leaves 12 to share above and below it, and its right edge stops 8 short of the row's.
TEST_F(GuideTest, TheDrawnSettingKeepsItsPartsInsideEachOther) {
    SettingsMockView mock(436);
    mock.resize(mock.sizeHint());
    EXPECT_EQ(mock.width(), 436);
    EXPECT_TRUE(mock.cardRect().contains(mock.rowRect()));
    EXPECT_TRUE(mock.rowRect().contains(mock.menuRect()));
    EXPECT_DOUBLE_EQ(mock.rowRect().height(), 36);
    EXPECT_DOUBLE_EQ(mock.menuRect().height(), 24);
    EXPECT_DOUBLE_EQ(mock.rowRect().right() - mock.menuRect().right(), 8);
    EXPECT_FALSE(mock.accessibleName().isEmpty());
}

}  // namespace
}  // namespace gw
