// Onboarding at the size it keeps: on every step every text shows whole (wrapped, never cut), and
// the consent step's list gives each request kind room to be read whole.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>

#include <string>
#include <vector>

#include "tests/ui/kit/CutTexts.h"
#include "tests/ui/kit/KitTestApp.h"
#include "tests/ui/setup/SetupTestSupport.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/WholeLineScroller.h"
#include "ui/setup/OnboardingViews.h"
#include "ui/setup/OnboardingWindow.h"

namespace gw {
namespace {

using Step = OnboardingStep;

void settle(int turns = 8) {
    for (int i = 0; i < turns; ++i) QApplication::processEvents();
}

// The consent list: before any scrolling its first two request kinds show whole (none is cut
// after its first lines), and scrolled to its end it shows the footnote whole.
void expectListReadableWhole(OnboardingWindow& onboarding) {
    QScrollArea* scroll = onboarding.consentScroll();
    QWidget* list = scroll->widget();
    const QList<AttributedLabel*> texts = list->findChildren<AttributedLabel*>();
    ASSERT_GE(texts.size(), 3);
    ASSERT_EQ(scroll->verticalScrollBar()->value(), 0);
    const int shown = onboarding.consentLines()->visibleHeight();
    for (int i = 0; i < 2; ++i) {
        const QRect frame(texts[i]->mapTo(list, QPoint(0, 0)), texts[i]->size());
        EXPECT_LE(frame.bottom() + 1, shown) << "request kind " << i + 1 << " shows " << shown - frame.top() << " of its "
                                            << frame.height() << " px: " << texts[i]->plainText().left(40).toStdString();
    }
    // Every text gets the height it needs at its width, inside the list.
    for (AttributedLabel* label : texts) {
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->plainText().left(40).toStdString();
    }
    QScrollBar* bar = scroll->verticalScrollBar();
    bar->setValue(bar->maximum());
    settle();
    AttributedLabel* footnote = texts.last();
    const QRect inViewport(footnote->mapTo(scroll->viewport(), QPoint(0, 0)), footnote->size());
    EXPECT_GE(inViewport.top(), onboarding.consentLines()->hiddenTop()) << "the footnote's top shows";
    EXPECT_LE(inViewport.bottom() + 1, scroll->viewport()->height()) << "the footnote's end shows";
    bar->setValue(0);
    settle();
}

class Sizes : public ::testing::Test, private test::LaptopScreen {};

TEST_F(Sizes, OnboardingsStepsShowTheirWholeListWithoutCuts) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        test::controlAppearance(Appearance::SystemState{dark, false});
        OnboardingWindow::Callbacks callbacks;
        callbacks.onNetworkDisclosureAccepted = [] { return true; };
        callbacks.browsersProvider = [] {
            return std::vector<Interception::Browser>{{"firefox-esr", "Firefox ESR", "/x/firefox-esr.desktop"}};
        };
        OnboardingWindow onboarding(callbacks, {[] { return false; }, [] { return std::nullopt; }});
        test::showActive(*onboarding.window());
        for (Step step : OnboardingSteps::all) {
            while (onboarding.step() != step) {
                if (onboarding.step() == Step::defaultBrowser) onboarding.skipRoleAsk();
                else onboarding.advance();
            }
            settle();
            SCOPED_TRACE(OnboardingSteps::name(step));
            const QStringList cut = test::cutTexts(onboarding.window());
            EXPECT_TRUE(cut.isEmpty()) << cut.join(QLatin1Char('\n')).toStdString();
            if (step == Step::consent) expectListReadableWhole(onboarding);
        }
    }
}

}  // namespace
}  // namespace gw
