// Pill button: size, colours by style and state, hover, glyph and the keyboard-only focus ring.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>

#include <cmath>

#include "tests/ui/kit/KitTestApp.h"
#include "ui/kit/PillButton.h"
#include "ui/kit/Theme.h"

namespace gw {
namespace {

class PillButtonTest : public ::testing::Test {
protected:
    void SetUp() override { desktop_ = test::controlAppearance(); }
    void TearDown() override { test::controlAppearance(); }

    static QImage render(PillButton& button) {
        button.resize(button.sizeHint());
        return button.grab().toImage();
    }
    static void hover(PillButton& button, bool inside) {
        if (inside) {
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QApplication::sendEvent(&button, &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(&button, &leave);
        }
    }
    static void expectColour(const QImage& image, QPoint at, QColor expected, int tolerance = 2) {
        const QColor got = image.pixelColor(at);
        EXPECT_NEAR(got.red(), expected.red(), tolerance) << at.x() << "," << at.y();
        EXPECT_NEAR(got.green(), expected.green(), tolerance) << at.x() << "," << at.y();
        EXPECT_NEAR(got.blue(), expected.blue(), tolerance) << at.x() << "," << at.y();
    }
    // A point inside the capsule, above the title.
    static QPoint fillPoint(const QImage& image) { return QPoint(image.width() / 2, 4); }

    std::shared_ptr<test::FakeAppearanceSource::Shared> desktop_;
};

TEST_F(PillButtonTest, SizeHintIsTitleWidthPlus30ByHeight) {
    PillButton button(QStringLiteral("Open Anyway"), PillButton::Style::quiet, 32);
    const double title = QFontMetricsF(button.titleFont()).horizontalAdvance(QStringLiteral("Open Anyway"));
    EXPECT_EQ(button.sizeHint(), QSize(int(std::ceil(title + 30)), 32));
    EXPECT_NEAR(Fonts::pixels(button.titleFont()), 13.5, 1e-9);
    EXPECT_EQ(button.titleFont().weight(), QFont::Medium);

    button.setGlyph(QStringLiteral("arrow.up.forward.square"), 12);
    EXPECT_TRUE(button.hasGlyph());
    EXPECT_EQ(button.sizeHint(), QSize(int(std::ceil(title + 12 + 8 + 30)), 32));

    button.setGlyph(QStringLiteral("no.such.symbol"), 12);
    EXPECT_FALSE(button.hasGlyph());
    EXPECT_EQ(button.sizeHint().width(), int(std::ceil(title + 30)));

    PillButton tall(QStringLiteral("Make Glintwatch Default"), PillButton::Style::primary, 44);
    EXPECT_EQ(tall.sizeHint().height(), 44);
    EXPECT_EQ(tall.titleFont().weight(), QFont::DemiBold);
    tall.setPillHeight(36);
    EXPECT_EQ(tall.sizeHint().height(), 36);
}

TEST_F(PillButtonTest, PrimaryGradientDarkensOnHoverAndGivesWayWhenDisabled) {
    PillButton button(QStringLiteral("Go Back"), PillButton::Style::primary, 32);
    EXPECT_EQ(button.titleColor(), Theme::onBrand);
    const QImage plain = render(button);
    // The middle of the left-to-right gradient from #005FE0 to #0065E8.
    expectColour(plain, fillPoint(plain), QColor(0, 98, 228));
    expectColour(plain, QPoint(6, 16), QColor(0, 95, 224), 3);

    hover(button, true);
    EXPECT_TRUE(button.hovering());
    const QImage hovered = render(button);
    expectColour(hovered, fillPoint(hovered), QColor(0, int(std::lround(98 * 0.92)), int(std::lround(228 * 0.92))));
    hover(button, false);
    EXPECT_FALSE(button.hovering());
    expectColour(render(button), fillPoint(plain), QColor(0, 98, 228));

    button.setEnabled(false);
    EXPECT_EQ(button.titleColor(), Theme::inkMute);
    const QImage disabled = render(button);
    expectColour(disabled, fillPoint(disabled), Theme::groundSunken.resolved(AppearanceKind::light));
    expectColour(disabled, QPoint(disabled.width() / 2, 0), Theme::line.resolved(AppearanceKind::light), 3);

    button.setEnabled(true);
    expectColour(render(button), fillPoint(plain), QColor(0, 98, 228));
}

TEST_F(PillButtonTest, QuietFillsOnHoverAndFollowsTheAppearance) {
    PillButton button(QStringLiteral("Open Anyway"), PillButton::Style::quiet, 32);
    EXPECT_EQ(button.titleColor(), Theme::ink);
    hover(button, true);
    const QImage light = render(button);
    expectColour(light, fillPoint(light), Theme::groundSunken.resolved(AppearanceKind::light));
    expectColour(light, QPoint(light.width() / 2, 0), Theme::line.resolved(AppearanceKind::light), 3);

    desktop_->state = {true, false};
    desktop_->onChange();
    const QImage dark = render(button);
    expectColour(dark, fillPoint(dark), Theme::groundSunken.resolved(AppearanceKind::dark));
    expectColour(dark, QPoint(dark.width() / 2, 0), Theme::line.resolved(AppearanceKind::dark), 3);

    button.setEnabled(false);
    EXPECT_EQ(button.titleColor(), Theme::inkMute);
}

class FocusTest : public PillButtonTest {
protected:
    void SetUp() override {
        PillButtonTest::SetUp();
        window_ = std::make_unique<QWidget>();
        auto* layout = new QHBoxLayout(window_.get());
        first_ = new PillButton(QStringLiteral("Go Back"), PillButton::Style::primary, 32);
        second_ = new PillButton(QStringLiteral("Open Anyway"), PillButton::Style::quiet, 32);
        layout->addWidget(first_);
        layout->addWidget(second_);
        test::showActive(*window_);
    }

    void click(QWidget* target) {
        const QPointF local(target->width() / 2.0, target->height() / 2.0);
        const QPointF inWindow = target->mapTo(window_.get(), local);
        const QPointF global = target->mapToGlobal(local);
        QMouseEvent press(QEvent::MouseButtonPress, inWindow, inWindow, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window_->windowHandle(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, inWindow, inWindow, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(window_->windowHandle(), &release);
    }
    void key(int code) {
        QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
        QApplication::sendEvent(window_->windowHandle(), &press);
        QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier);
        QApplication::sendEvent(window_->windowHandle(), &release);
    }

    std::unique_ptr<QWidget> window_;
    PillButton* first_ = nullptr;
    PillButton* second_ = nullptr;
};

TEST_F(FocusTest, ClickFocusesWithoutRingAndAKeyShowsIt) {
    int clicks = 0;
    QObject::connect(second_, &QAbstractButton::clicked, [&] { ++clicks; });
    click(second_);
    EXPECT_EQ(clicks, 1);
    ASSERT_TRUE(second_->hasFocus());
    EXPECT_FALSE(second_->showsFocusRing());

    key(Qt::Key_Shift);
    EXPECT_TRUE(second_->showsFocusRing());
}

TEST_F(FocusTest, TabShowsTheRingAtOnce) {
    click(first_);
    ASSERT_TRUE(first_->hasFocus());
    EXPECT_FALSE(first_->showsFocusRing());
    key(Qt::Key_Tab);
    ASSERT_TRUE(second_->hasFocus());
    EXPECT_TRUE(second_->showsFocusRing());

    // The ring is painted: the accent appears at the capsule's top edge.
    const QImage image = second_->grab().toImage();
    expectColour(image, QPoint(image.width() / 2, 1), Theme::accent.resolved(AppearanceKind::light), 40);

    click(first_);
    EXPECT_FALSE(first_->showsFocusRing());
}

// What a screen reader and voice control meet: a button named with what it shows (a longer
// explanation becomes its description), pressed by its action.
TEST_F(PillButtonTest, ItsAccessibleNameHoldsTheVisibleTitleAndItsPressActionClicks) {
    struct Case {
        QString title;
        QString given;
        QString name;
        QString description;
    };
    const Case cases[] = {
        {QStringLiteral("Open Anyway"), QStringLiteral("Open the link anyway in your browser."), QStringLiteral("Open Anyway"),
         QStringLiteral("Open the link anyway in your browser.")},
        {QStringLiteral("Remove All\u2026"), QStringLiteral("Remove all trusted sites"),
         QStringLiteral("Remove all trusted sites"), {}},
        {QStringLiteral("Add"), QStringLiteral("Add this domain to your trusted sites"),
         QStringLiteral("Add this domain to your trusted sites"), {}},
        {QStringLiteral("Close"), {}, QStringLiteral("Close"), {}},
    };
    for (const Case& c : cases) {
        PillButton button(c.title, PillButton::Style::quiet);
        button.setAccessibleName(c.given);
        QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&button);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->role(), QAccessible::Button);
        EXPECT_EQ(element->text(QAccessible::Name), c.name) << c.title.toStdString();
        if (!c.description.isEmpty()) {
            EXPECT_EQ(element->text(QAccessible::Description), c.description);
        }
        int clicks = 0;
        QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
        ASSERT_NE(element->actionInterface(), nullptr);
        element->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        EXPECT_EQ(clicks, 1);
    }
}

}  // namespace
}  // namespace gw
