// The About pane with real widgets offscreen: strict release dates, the operating system's name
// read from an os-release file (cut, shown as plain visible text), the version line, the layout
// switch at 880 and its link rows, and the actions through the host.
#include <gtest/gtest.h>

#include <QBoxLayout>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <fstream>

#include "tests/ui/main/MainTestHost.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/main/AboutPane.h"
#include "ui/main/NoticesWindow.h"
#include "ui/review/SelectableText.h"

// Exported by Qt GUI for test drivers: offers a key press to the shortcut map first.
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject* o, ulong timestamp, int k, Qt::KeyboardModifiers mods,
                                               const QString& text = QString(), bool autorep = false,
                                               ushort count = 1);

namespace gw {
namespace {

using test::MainTestHost;

AboutSystemInfo sampleSystem() {
    AboutSystemInfo info;
    info.operatingSystem = "Debian GNU/Linux 12 (bookworm)";
    info.model = "ThinkPad X1 Carbon";
    info.memoryBytes = std::int64_t(16) * 1024 * 1024 * 1024;
    return info;
}

TEST(AboutRelease, OnlyARealDayInTheExactFormIsADate) {
    EXPECT_EQ(AboutRelease::date(std::string("2024-02-29")), QDate(2024, 2, 29));
    EXPECT_EQ(AboutRelease::date(std::string("2026-12-14")), QDate(2026, 12, 14));
    for (const char* bad : {"", "2024-02-30", "24-1-1", "2024-1-01", "2024-13-01", "2024-00-10", " 2024-01-01",
                            "2024-01-01 ", "2024/01/01", "2024-01-01T00:00", "２０２４-01-01", "abcd-ef-gh"})
        EXPECT_FALSE(AboutRelease::date(std::string(bad)).has_value()) << bad;
    EXPECT_FALSE(AboutRelease::date(std::nullopt).has_value());
}

TEST(AboutSystem, PrettyNameIsReadUnquotedAndCut) {
    QTemporaryDir folder;
    const std::filesystem::path file = std::filesystem::path(folder.path().toStdString()) / "os-release";
    auto write = [&](const std::string& text) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
    };
    write("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n");
    EXPECT_EQ(AboutSystemInfo::prettyName(file), "Debian GNU/Linux 12 (bookworm)");
    write("PRETTY_NAME='Single \"quoted\"'\n");
    EXPECT_EQ(AboutSystemInfo::prettyName(file), "Single \"quoted\"");
    write("PRETTY_NAME=\"Escaped \\\"name\\\" \\$HOME\"\n");
    EXPECT_EQ(AboutSystemInfo::prettyName(file), "Escaped \"name\" $HOME");
    write("PRETTY_NAME=Bare\n");
    EXPECT_EQ(AboutSystemInfo::prettyName(file), "Bare");
    write("PRETTY_NAME=\"\"\n");
    EXPECT_FALSE(AboutSystemInfo::prettyName(file).has_value());
    write("NAME=Other\n");
    EXPECT_FALSE(AboutSystemInfo::prettyName(file).has_value());
    EXPECT_FALSE(AboutSystemInfo::prettyName(file.string() + ".missing").has_value());

    // Over-long: cut at 120 characters with an ellipsis. Control characters stay in the value and
    // are made visible where it is shown.
    write("PRETTY_NAME=\"" + std::string(300, 'x') + "\"\n");
    const std::optional<std::string> cut = AboutSystemInfo::prettyName(file);
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(QString::fromStdString(*cut).size(), 121);
    EXPECT_TRUE(QString::fromStdString(*cut).endsWith(QChar(0x2026)));
    write("PRETTY_NAME=\"Evil\x1b[31m\xe2\x80\xaeName\"\n");
    const std::optional<std::string> controls = AboutSystemInfo::prettyName(file);
    ASSERT_TRUE(controls.has_value());

    test::kitApp();
    AboutSystemInfo info = sampleSystem();
    info.operatingSystem = controls;
    AboutPane pane(nullptr, info);
    ASSERT_FALSE(pane.systemValues().empty());
    const QString shown = pane.systemValues()[0]->shownText();
    EXPECT_FALSE(shown.contains(QChar(0x1b)));
    EXPECT_FALSE(shown.contains(QChar(0x202e)));
    EXPECT_TRUE(shown.startsWith("Evil"));
}

class AboutPaneTest : public ::testing::Test {
protected:
    void SetUp() override { test::kitApp(); }
};

TEST_F(AboutPaneTest, TheIdentityBlockShowsVersionAndOnlyAValidReleaseDate) {
    AboutPane pane(nullptr, sampleSystem());
    pane.setIdentity({"1.2.3", "45", std::string("2024-02-30"), std::nullopt});
    ASSERT_NE(pane.versionLine(), nullptr);
    EXPECT_EQ(pane.versionLine()->plainText(), "Version 1.2.3 (45)");
    EXPECT_EQ(pane.releaseLine(), nullptr);
    pane.setIdentity({"", "", std::string("2024-02-29"), std::nullopt});
    EXPECT_EQ(pane.versionLine()->plainText(), "Version 0 (0)");
    ASSERT_NE(pane.releaseLine(), nullptr);
    EXPECT_TRUE(pane.releaseLine()->plainText().startsWith("Released "));
    // The system values are selectable; nothing else of the pane is.
    ASSERT_EQ(pane.systemValues().size(), 3u);
    EXPECT_TRUE(pane.systemValues()[0]->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(pane.systemValues()[1]->shownText(), "ThinkPad X1 Carbon");
}

TEST_F(AboutPaneTest, TheLayoutSwitchesAt880AndOnlyWhenCrossing) {
    AboutPane pane(nullptr, sampleSystem());
    pane.resize(879, 900);
    pane.show();
    test::settle();
    EXPECT_FALSE(pane.isWideLayout());
    EXPECT_EQ(pane.columnWidth(), 560);
    for (QBoxLayout* row : pane.linkRows()) EXPECT_EQ(row->direction(), QBoxLayout::LeftToRight);
    const int builds = pane.builds();
    pane.resize(880, 900);
    test::settle();
    EXPECT_TRUE(pane.isWideLayout());
    EXPECT_EQ(pane.columnWidth(), 832);
    EXPECT_EQ(pane.builds(), builds + 1);
    for (QBoxLayout* row : pane.linkRows()) {
        EXPECT_EQ(row->direction(), QBoxLayout::TopToBottom);
        EXPECT_EQ(row->spacing(), 8);
    }
    // The bullets wrap at 832 − 300 − 24 − 36 − 14 (the bullet's own column).
    bool sawBullet = false;
    for (const auto& [label, inset] : pane.flexible()) {
        if (inset == 50) {
            sawBullet = true;
            EXPECT_EQ(label->preferredMaxWidth(), 832 - 300 - 24 - 50);
        }
    }
    EXPECT_TRUE(sawBullet);
    pane.resize(1200, 900);
    test::settle();
    EXPECT_EQ(pane.columnWidth(), 1100);
    EXPECT_EQ(pane.builds(), builds + 1);
    for (const auto& [label, inset] : pane.flexible()) EXPECT_LE(label->preferredMaxWidth(), 500);
    pane.resize(800, 900);
    test::settle();
    EXPECT_FALSE(pane.isWideLayout());
    EXPECT_EQ(pane.builds(), builds + 2);
}

// The last pixel row of a label that holds any ink, counted from the top (−1: none).
int lastInkRow(AttributedLabel* label) {
    const QImage image = label->grab().toImage();
    const QColor background = image.pixelColor(0, 0);
    for (int y = image.height() - 1; y >= 0; --y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) != background) return y;
        }
    }
    return -1;
}

TEST_F(AboutPaneTest, WrappedTextsLeaveNoBlankLineUnderThemAtAnyWidth) {
    AboutPane pane(nullptr, sampleSystem());
    pane.resize(1200, 900);
    pane.show();
    test::settle();
    // Wide enough that the texts wrap at their preferred width inside a wider card; then back to a
    // narrower re-wrap, and to one column.
    for (const int width : {1200, 900, 1200, 800}) {
        pane.resize(width, 900);
        test::settle();
        ASSERT_FALSE(pane.flexible().empty());
        for (const auto& [label, inset] : pane.flexible()) {
            if (inset < 36) continue;  // the identity summary sizes itself
            const int lineHeight = QFontMetrics(label->text().runs().front().font).lineSpacing();
            const int ink = lastInkRow(label);
            ASSERT_GE(ink, 0) << label->plainText().toStdString();
            EXPECT_LT(label->height() - 1 - ink, lineHeight * 2 / 3)
                << width << ": " << label->plainText().left(40).toStdString();
        }
    }
}

TEST_F(AboutPaneTest, ActionsGoThroughTheHost) {
    MainTestHost host(false);
    AboutPane pane(nullptr, sampleSystem());
    pane.openWhatSends();  // no callback yet: nothing
    pane.setHost(&host);
    pane.checkForUpdates();
    pane.reportProblem();
    pane.openHelpCenter();
    pane.openContact();
    pane.openTerms();
    pane.openPrivacy();
    pane.openReleaseNotes();
    EXPECT_EQ(host.updateChecks, 1);
    ASSERT_EQ(host.reports.size(), 1u);
    EXPECT_FALSE(host.reports[0].has_value());
    ASSERT_EQ(host.forwarded.size(), 5u);
    EXPECT_TRUE(QString::fromStdString(host.forwarded[0]).endsWith("/support"));
    EXPECT_TRUE(QString::fromStdString(host.forwarded[1]).endsWith("/contact"));
    EXPECT_TRUE(QString::fromStdString(host.forwarded[2]).endsWith("/terms"));
    EXPECT_TRUE(QString::fromStdString(host.forwarded[3]).endsWith("/privacy-notice"));
    EXPECT_TRUE(QString::fromStdString(host.forwarded[4]).endsWith("/changelog"));
    int revealed = 0;
    pane.onRevealWhatSends = [&] { ++revealed; };
    pane.openWhatSends();
    EXPECT_EQ(revealed, 1);
}

// "View Notices" needs no program of the desktop's: the notices open in a window of Glintwatch's
// own, and a file that cannot be read is named with where it is.
TEST_F(AboutPaneTest, ViewNoticesShowsTheNoticesInAWindowOfItsOwn) {
    ASSERT_TRUE(AboutPane::acknowledgementsFile().has_value());
    AboutPane pane(nullptr, sampleSystem());
    pane.viewNotices();
    NoticesWindow* window = pane.noticesWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isWindow());
    ASSERT_NE(window->textView(), nullptr);
    EXPECT_TRUE(window->textView()->toPlainText().contains("Glintwatch is built on the work of others"));
    EXPECT_TRUE(window->textView()->isReadOnly());
    EXPECT_GT(window->textView()->document()->blockCount(), 100) << "its lines are kept";
    EXPECT_FALSE(window->textView()->toPlainText().contains(QChar(0x240A))) << "no line feed shown as a picture";
    pane.viewNotices();
    EXPECT_EQ(pane.noticesWindow(), window) << "one window, brought forward again";
    // Escape puts it away, as its close button does.
    test::showActive(*window);
    window->textView()->setFocus();
    ASSERT_TRUE(qt_sendShortcutOverrideEvent(window->textView(), 0, Qt::Key_Escape, Qt::NoModifier));
    QApplication::processEvents();
    EXPECT_FALSE(pane.noticesWindow() && pane.noticesWindow()->isVisible());

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::filesystem::path missing = std::filesystem::path(folder.path().toStdString()) / "Acknowledgements.txt";
    NoticesWindow unreadable(missing);
    EXPECT_EQ(unreadable.textView(), nullptr);
    ASSERT_NE(unreadable.failureNote(), nullptr);
    EXPECT_EQ(unreadable.failureNote()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(unreadable.failureNote()->text().contains(QString::fromStdString(missing.string())));
}

}  // namespace
}  // namespace gw
