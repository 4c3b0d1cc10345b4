// Windows at the sizes users have: every text shows whole (wrapped, never cut or hidden) in the
// About pane of a 1400 × 840 main window and in the hold window's details, and the windows that
// cannot be resized (alerts, the default-browser guide) say so to the window manager, which then
// draws no resize handle along their bottom.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QScrollArea>

#include <memory>
#include <optional>
#include <string>

#include "engine/ThreatLists.h"
#include "engine/WebURL.h"
#include "tests/ui/kit/CutTexts.h"
#include "tests/ui/kit/KitTestApp.h"
#include "tests/ui/main/AllSectionsWindow.h"
#include "ui/kit/AlertDialog.h"
#include "ui/main/AboutPane.h"
#include "ui/main/MainWindow.h"
#include "ui/review/HoldWindow.h"
#include "ui/setup/DefaultBrowserGuide.h"
#include "ui/setup/DefaultBrowserGuideViews.h"

namespace gw {
namespace {

void settle(int turns = 8) {
    for (int i = 0; i < turns; ++i) QApplication::processEvents();
}

class Sizes : public ::testing::Test, private test::LaptopScreen {};

TEST_F(Sizes, TheAboutPaneShowsItsWholeDescriptionInA1400By840Window) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        test::controlAppearance(Appearance::SystemState{dark, false});
        test::AllSectionsHost host;
        auto main = host.makeWindow();
        main->select(MainSection::about);
        main->show();
        main->window()->resize(1400, 840);
        settle();
        auto* about = dynamic_cast<AboutPane*>(main->cachedPane(MainSection::about));
        ASSERT_NE(about, nullptr);
        const QStringList cut = test::cutTexts(about);
        EXPECT_TRUE(cut.isEmpty()) << cut.join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(Sizes, TheHoldWindowsDetailHeadingsWrapRatherThanBeingCut) {
    test::controlAppearance();
    HoldWindow::setAnimationsOverride(false);
    HoldPresentation hold;
    hold.holdID = QUuid::createUuid();
    const std::optional<WebURL> link = WebURL::parse("http://xn--pple-43d.com/login");
    hold.dissected = DissectedURL::dissect(*link, ThreatLists::empty().psl());
    hold.signals = {
        {Signal::Kind::confusableCharacters,
         "The address contains letters from another alphabet that look like the letters of a familiar name.",
         std::string("xn--pple-43d.com")},
        {Signal::Kind::embeddedDestination, "The link carries another address inside it.", std::string("apple.com")},
    };
    hold.sourceApp = "Mail";
    HoldWindow window;
    window.presentHold(nullptr, hold);
    window.bringToFront();
    window.toggleDetails();
    settle();
    ASSERT_TRUE(window.detailsVisible());
    QWidget* document = window.window()->findChild<QScrollArea*>()->widget();
    const QStringList cut = test::cutTexts(document);
    EXPECT_TRUE(cut.isEmpty()) << cut.join(QLatin1Char('\n')).toStdString();
    window.goBack();
    HoldWindow::setAnimationsOverride(std::nullopt);
}

// A window whose least and greatest sizes are one: the window manager offers no resizing.
TEST_F(Sizes, AlertsAndTheDefaultBrowserGuideAreNotResizable) {
    test::controlAppearance();
    Alert alert;
    alert.message = QStringLiteral("Report sent");
    alert.informativeText = QStringLiteral("Thank you. It reached the team.");
    alert.buttons = {QStringLiteral("OK")};
    alert.returnButton = 0;
    AlertDialog dialog(alert);
    dialog.show();
    settle();
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize()) << "the alert";
    EXPECT_EQ(dialog.size(), dialog.minimumSize());

    DefaultBrowserGuideInterface::Callbacks callbacks;
    callbacks.onOpenSettings = [] { return true; };
    callbacks.isDefaultNow = [] { return false; };
    callbacks.onClose = [] {};
    DefaultBrowserGuide guide(callbacks);
    guide.show();
    settle();
    QWidget* window = guide.window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "the guide";
    EXPECT_EQ(window->size(), window->minimumSize());
    window->close();
}

}  // namespace
}  // namespace gw
