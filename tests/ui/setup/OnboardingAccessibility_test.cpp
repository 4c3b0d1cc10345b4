// Onboarding as a screen reader meets it, step by step: every element it reaches has a name or
// holds named content; bullets, pictures, the wordmark and the step dots are not read; the tagline
// is read in its natural case.
#include <gtest/gtest.h>

#include <QAccessible>

#include "tests/ui/kit/AccessibilityWalk.h"
#include "tests/ui/setup/SetupTestSupport.h"
#include "ui/kit/CleanDropdown.h"
#include "ui/kit/PillButton.h"
#include "ui/setup/OnboardingWindow.h"

namespace gw {
namespace {

using Step = OnboardingStep;

// A new user's onboarding with one browser installed, its network disclosure accepted.
OnboardingWindow::Callbacks withOneBrowser() {
    OnboardingWindow::Callbacks callbacks;
    callbacks.onNetworkDisclosureAccepted = [] { return true; };
    callbacks.browsersProvider = [] {
        return std::vector<Interception::Browser>{{"firefox-esr", "Firefox ESR", "/usr/share/applications/firefox-esr.desktop"}};
    };
    return callbacks;
}

TEST(OnboardingAccessibility, EveryStepReadsWithoutNoise) {
    test::controlAppearance();
    OnboardingWindow onboarding(withOneBrowser(), OnboardingWindow::RoleQueries{[] { return false; }, [] { return std::nullopt; }});
    test::showActive(*onboarding.window());
    for (;;) {
        QApplication::processEvents();
        const QStringList noise = test::noisyElements(onboarding.window());
        EXPECT_TRUE(noise.isEmpty()) << "step " << int(onboarding.step()) << ":\n"
                                     << noise.join(QLatin1Char('\n')).toStdString();
        bool taglineRead = false;
        for (const test::ReachedElement& element : test::reachableElements(onboarding.window())) {
            EXPECT_NE(element.name, QStringLiteral("EVERY LINK, CHECKED BEFORE IT OPENS"));
            if (element.name == QStringLiteral("Every link, checked before it opens")) taglineRead = true;
        }
        EXPECT_TRUE(taglineRead) << "the tagline in its natural case";
        if (onboarding.step() == Step::ready) break;
        if (onboarding.step() == Step::defaultBrowser) {
            onboarding.skipRoleAsk();
        } else {
            onboarding.advance();
        }
    }
}

// The browser list's own name is the browser it shows: the step's question, linked to it as its
// label, says what it is for.
TEST(OnboardingAccessibility, TheBrowserListIsNamedByTheStepsQuestion) {
    test::controlAppearance();
    OnboardingWindow onboarding(withOneBrowser(), OnboardingWindow::RoleQueries{[] { return false; }, [] { return std::nullopt; }});
    while (onboarding.step() != Step::pickBrowser) {
        if (onboarding.step() == Step::defaultBrowser) {
            onboarding.skipRoleAsk();
        } else {
            onboarding.advance();
        }
    }
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(onboarding.browserDropdown()->popup());
    ASSERT_NE(list, nullptr);
    QStringList labels;
    for (const auto& [label, relation] : list->relations(QAccessible::Label)) {
        if (label != nullptr) labels << label->text(QAccessible::Name);
    }
    EXPECT_EQ(labels, QStringList{QStringLiteral("Which browser should links open in?")});
    // Announced by the question, then by the browser it shows.
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("Which browser should links open in?"));
    EXPECT_EQ(list->text(QAccessible::Value), onboarding.browserDropdown()->popup()->shownText());
}

}  // namespace
}  // namespace gw
