// The onboarding canvas: the window keeps its 728 × 524 size, and on every step no two visible
// elements overlap (the step symbol lies on its chip by design), everything lies inside the canvas
// and the body text fits its frame.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGuiApplication>
#include <QScreen>

#include <string>
#include <vector>

#include "tests/ui/setup/SetupTestSupport.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/PillButton.h"
#include "ui/setup/OnboardingLayout.h"
#include "ui/setup/OnboardingViews.h"
#include "ui/setup/OnboardingWindow.h"

namespace gw {
namespace {

using Step = OnboardingStep;

struct Element {
    std::string name;
    QRect frame;
};

std::string describe(const QWidget* widget) {
    if (!widget->accessibleName().isEmpty()) return widget->accessibleName().left(40).toStdString();
    return widget->metaObject()->className();
}

// The visible elements of the canvas, the chip and its symbol counting as one.
std::vector<Element> visibleElements(OnboardingWindow& onboarding) {
    std::vector<Element> elements;
    QWidget* canvas = onboarding.window();
    for (QObject* child : canvas->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (!widget || widget->isWindow() || !widget->isVisibleTo(canvas)) continue;
        if (widget == onboarding.iconView() && onboarding.chipWell()->isVisibleTo(canvas)) {
            EXPECT_TRUE(onboarding.chipWell()->geometry().contains(widget->geometry())) << "the symbol sits on its chip";
            continue;
        }
        elements.push_back({describe(widget), widget->geometry()});
    }
    return elements;
}

void expectNoOverlap(OnboardingWindow& onboarding, const std::string& state) {
    SCOPED_TRACE(state);
    const QRect canvas(0, 0, OnboardingWindow::windowWidth, OnboardingWindow::windowHeight);
    EXPECT_EQ(onboarding.window()->size(), canvas.size());
    const std::vector<Element> elements = visibleElements(onboarding);
    EXPECT_GE(elements.size(), 8u);
    for (std::size_t i = 0; i < elements.size(); ++i) {
        EXPECT_TRUE(canvas.contains(elements[i].frame)) << elements[i].name;
        for (std::size_t j = i + 1; j < elements.size(); ++j) {
            EXPECT_FALSE(elements[i].frame.intersects(elements[j].frame))
                << elements[i].name << " meets " << elements[j].name;
        }
    }
    EXPECT_GE(onboarding.primaryButton()->width(), onboarding.primaryButton()->sizeHint().width())
        << "the primary title shows whole";
    AttributedLabel* body = onboarding.bodyLabel();
    EXPECT_LE(TextBlock::height(body->text(), body->width(), 0), body->height() + 0.5) << "the whole body shows";
    EXPECT_EQ(TextBlock::lineCount(onboarding.titleLabel()->text(), onboarding.titleLabel()->width()), 1)
        << "the title fits one line";
}

TEST(OnboardingGeometry, NothingOverlapsOnAnyStep) {
    test::controlAppearance();
    for (bool holdsRole : {false, true}) {
        bool isDefault = holdsRole;
        OnboardingWindow::Callbacks callbacks;
        callbacks.onNetworkDisclosureAccepted = [] { return true; };
        callbacks.browsersProvider = [] {
            return std::vector<Interception::Browser>{{"firefox-esr", "Firefox ESR", "/x/firefox-esr.desktop"}};
        };
        OnboardingWindow onboarding(callbacks, {[&] { return isDefault; }, [] { return std::nullopt; }});
        test::showActive(*onboarding.window());
        for (Step step : OnboardingSteps::all) {
            while (onboarding.step() != step) {
                if (onboarding.step() == Step::defaultBrowser && !isDefault) {
                    // The armed state shows the status line and "Continue without it" as well.
                    onboarding.advance();
                    onboarding.updateStatus();
                    ASSERT_TRUE(onboarding.continueAnyway()->isVisibleTo(onboarding.window()));
                    expectNoOverlap(onboarding, "defaultBrowser armed");
                    onboarding.skipRoleAsk();
                } else {
                    onboarding.advance();
                }
            }
            if (step == Step::tryIt) onboarding.runDemoLink();
            expectNoOverlap(onboarding, std::string(OnboardingSteps::name(step)) + (holdsRole ? " with role" : ""));
        }
    }
}

TEST(OnboardingGeometry, TheStepLayoutStacksItsElementsInsideTheContentBand) {
    using namespace OnboardingLayout;
    for (Step step : OnboardingSteps::all) {
        SCOPED_TRACE(OnboardingSteps::name(step));
        Input input{step, 10000, QSizeF(180, 20), QSizeF(280, 21), QSizeF(130, 21)};
        const Frames frames = OnboardingLayout::frames(input);
        // An overlong body (a long translation) is cut, never pushed into what follows.
        EXPECT_GE(frames.body.top(), contentTop);
        for (const QRectF& frame : {frames.consentCard, frames.dropdown, frames.demoButton, frames.checkbox,
                                    frames.readMore, frames.continueAnyway, frames.status}) {
            if (frame.isEmpty()) continue;
            EXPECT_GE(frame.top(), frames.body.bottom());
            EXPECT_LE(frame.bottom(), contentBottom);
        }
        EXPECT_LT(contentBottom, backButton.top());
        EXPECT_FALSE(dotsGroup(7).intersects(backButton));
        EXPECT_FALSE(dotsGroup(7).intersects(primaryButton));
    }
}

TEST(OnboardingGeometry, PlacedAboveTheCentreOfTheVisibleAreaAndKeptOnIt) {
    using OnboardingLayout::windowOrigin;
    // 1920 × 1050 below a 30-pixel bar: centred, raised 78.6 (rounded).
    EXPECT_EQ(windowOrigin(QRect(0, 30, 1920, 1050)), QPoint(596, 214));
    // A second screen to the right.
    EXPECT_EQ(windowOrigin(QRect(1920, 0, 2560, 1440)), QPoint(1920 + 916, 379));
    // A screen too short for the raise keeps the top edge on it.
    EXPECT_EQ(windowOrigin(QRect(0, 0, 800, 600)), QPoint(36, 0));

    test::controlAppearance();
    OnboardingWindow onboarding({}, {[] { return false; }, [] { return std::nullopt; }});
    onboarding.centreOnMenuBarScreen();
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(onboarding.window()->geometry(),
              QRect(windowOrigin(screen->availableGeometry()), QSize(728, 524)));
}

}  // namespace
}  // namespace gw
