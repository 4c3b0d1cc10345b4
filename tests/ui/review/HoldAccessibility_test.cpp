// The hold window as a screen reader meets it, details closed and open: every element it reaches
// has a name or holds named content; the bullets, the brand mark and wordmark, the backdrops and
// the info symbol are not read; the detail titles are read as written, not in capitals.
#include <gtest/gtest.h>

#include "engine/ThreatLists.h"
#include "engine/WebURL.h"
#include "tests/ui/kit/AccessibilityWalk.h"
#include "tests/ui/kit/KitTestApp.h"
#include "ui/review/HoldWindow.h"

namespace gw {
namespace {

HoldPresentation hold() {
    HoldPresentation presentation;
    presentation.holdID = QUuid::createUuid();
    const std::optional<WebURL> link = WebURL::parse("https://user@secure-paypal-login.com/account/verify?session=8f2c61");
    presentation.dissected = DissectedURL::dissect(*link, ThreatLists::empty().psl());
    presentation.signals = {
        {Signal::Kind::knownBad, "secure-paypal-login.com is on the signed list of known-bad sites.",
         std::string("secure-paypal-login.com")},
        {Signal::Kind::userInfoTrick, "The link hides its real destination behind text that looks like an address.",
         std::nullopt},
    };
    presentation.sourceApp = "Mail";
    presentation.queuedCount = 1;
    return presentation;
}

TEST(HoldAccessibility, TheWindowReadsWithoutNoise) {
    test::controlAppearance();
    HoldWindow::setAnimationsOverride(false);
    HoldWindow window;
    window.presentHold(nullptr, hold());
    window.bringToFront();
    for (const bool details : {false, true}) {
        if (details) window.toggleDetails();
        QApplication::processEvents();
        const QStringList noise = test::noisyElements(window.window());
        EXPECT_TRUE(noise.isEmpty()) << (details ? "details open" : "details closed") << ":\n"
                                     << noise.join(QLatin1Char('\n')).toStdString();
        QStringList names;
        for (const test::ReachedElement& element : test::reachableElements(window.window())) names << element.name;
        EXPECT_TRUE(names.contains(QStringLiteral("Why it was held")));
        EXPECT_FALSE(names.contains(QStringLiteral("ADDRESS")));
        EXPECT_EQ(names.contains(QStringLiteral("Address")), details);
    }
    HoldWindow::setAnimationsOverride(std::nullopt);
}

}  // namespace
}  // namespace gw
