// Decorations hidden from assistive technology are not read, also when a screen reader asked about
// them before they were hidden: a label's first text reaches a listening screen reader at once,
// which makes (and keeps) its accessibility interface before the window hides the bullet.
#include <gtest/gtest.h>

#include <QAccessible>

#include "tests/ui/kit/KitTestApp.h"
#include "ui/kit/AccessibilityHidden.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Theme.h"

namespace gw {
namespace {

TEST(AccessibilityHidden, ALabelAskedAboutBeforeItWasHiddenReadsAsNothing) {
    test::kitApp();
    QWidget window;
    for (const QString& bullet : {QStringLiteral("\u25CF"), QStringLiteral("\u2022")}) {
        auto* label = new AttributedLabel(AttributedText(bullet, Fonts::system(8), Theme::inkSoft), &window);
        QAccessibleInterface* asked = QAccessible::queryAccessibleInterface(label);
        ASSERT_NE(asked, nullptr);
        ASSERT_EQ(asked->text(QAccessible::Name), bullet);  // the screen reader's first look
        AccessibilityHidden::hide(label);
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(label);
        ASSERT_NE(node, nullptr);
        EXPECT_TRUE(node->text(QAccessible::Name).isEmpty()) << bullet.toStdString();
        EXPECT_TRUE(node->state().invisible) << bullet.toStdString();
        // A filler, which readers pass over; never the invalid role of an element without one.
        EXPECT_EQ(node->role(), QAccessible::Client);
    }
    // A label that is not hidden still reads its text.
    auto* shown = new AttributedLabel(AttributedText(QStringLiteral("Why it was held"), Fonts::system(13), Theme::ink),
                                      &window);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(shown)->text(QAccessible::Name), "Why it was held");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(shown)->role(), QAccessible::StaticText);
}

}  // namespace
}  // namespace gw
