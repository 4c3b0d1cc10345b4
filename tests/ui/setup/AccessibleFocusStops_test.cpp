// The hold window and the problem report as a keyboard user meets them: every stop Tab reaches
// is named for assistive technology and shows that it has focus, and the hold window's "More
// details" marks its focus clearly (3:1 against what is around it) in light and in dark.
#include <gtest/gtest.h>

#include <QToolButton>

#include <memory>
#include <optional>
#include <string>

#include "engine/ThreatLists.h"
#include "engine/WebURL.h"
#include "tests/ui/kit/FocusStops.h"
#include "tests/ui/kit/KitTestApp.h"
#include "ui/review/HoldWindow.h"
#include "ui/setup/ProblemReportView.h"
#include "ui/setup/ProblemReportWindow.h"

namespace gw {
namespace {

// A look-alike host held for review, as a reader met it.
HoldPresentation lookalikeHold() {
    HoldPresentation presentation;
    presentation.holdID = QUuid::createUuid();
    const std::optional<WebURL> link = WebURL::parse("http://xn--pple-43d.com/login");
    presentation.dissected = DissectedURL::dissect(*link, ThreatLists::empty().psl());
    presentation.signals = {
        {Signal::Kind::confusableCharacters,
         "The address contains letters from another alphabet that look like the letters of a familiar name.",
         std::string("xn--pple-43d.com")},
    };
    presentation.sourceApp = "Mail";
    return presentation;
}

struct SilentReportHost final : ProblemReportHost {
    bool problemReportServerAvailable() const override { return true; }
    void copyReportDiagnostics() override {}
    void sendProblemReport(const std::string&, const std::string&, const ProblemReport&, Completion) override {}
    void problemReportWindowDidClose() override {}
};

void expectNamedAndMarked(QWidget* start, const char* window) {
    SCOPED_TRACE(window);
    const std::vector<QWidget*> stops = test::tabStops(start);
    ASSERT_GT(stops.size(), 1u) << "Tab moves on from the first stop";
    for (QWidget* stop : stops) {
        EXPECT_FALSE(test::spokenName(stop).isEmpty()) << "a stop without a name: " << test::describeStop(stop).toStdString();
        EXPECT_GT(test::measureFocusMark(stop, 1.0).changed, 0)
            << "no visible focus mark: " << test::describeStop(stop).toStdString();
    }
}

class AccessibleFocusStops : public ::testing::Test {
protected:
    void SetUp() override {
        test::controlAppearance();
        HoldWindow::setAnimationsOverride(false);
    }
    void TearDown() override { HoldWindow::setAnimationsOverride(std::nullopt); }
};

TEST_F(AccessibleFocusStops, EveryStopOfTheHoldWindowWithItsDetailsOpenIsNamedAndMarked) {
    HoldWindow window;
    window.presentHold(nullptr, lookalikeHold());
    test::showActive(*window.window());
    window.toggleDetails();
    test::settleEvents();
    ASSERT_TRUE(window.detailsVisible());
    ASSERT_NE(window.disclosureButton(), nullptr);
    expectNamedAndMarked(window.disclosureButton(), "the hold window");
}

TEST_F(AccessibleFocusStops, EveryStopOfTheProblemReportIsNamedAndMarked) {
    SilentReportHost host;
    ProblemReportWindow report(&host, ProblemReport({{"app", "1.0 (3)"}}, ""), std::nullopt, std::nullopt);
    report.show();
    QWidget* field = report.page()->emailField();
    ASSERT_NE(field, nullptr);
    test::showActive(*field->window());
    expectNamedAndMarked(field, "the problem report");
}

// The mark "More details" shows with keyboard focus stands out 3:1 from what was there without
// it, over a ring's length of pixels, in light and in dark.
TEST_F(AccessibleFocusStops, TheMoreDetailsFocusMarkStandsOutThreeToOneInLightAndDark) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        test::controlAppearance(Appearance::SystemState{dark, false});
        HoldWindow window;
        window.presentHold(nullptr, lookalikeHold());
        test::showActive(*window.window());
        QToolButton* button = window.disclosureButton();
        ASSERT_NE(button, nullptr);
        const test::FocusMark mark = test::measureFocusMark(button);
        const int ring = button->width() + button->height();
        EXPECT_GE(mark.standingOut, ring) << "of " << mark.changed << " changed pixels, " << mark.standingOut
                                          << " stand out 3:1; the strongest " << mark.strongest << ":1";
    }
}

}  // namespace
}  // namespace gw
