// The kit gallery as assistive technology sees it: decorations (icon wells, hairlines, symbols,
// backgrounds) are no elements, badges and notes read as one static text each, rows are radio
// buttons with their state; and its rows answer the keyboard.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QKeyEvent>

#include <functional>
#include <vector>

#include "tests/ui/kit/KitTestApp.h"
#include "tools/gw-shots/KitGallery.h"

namespace gw {
namespace {

struct Node {
    QAccessible::Role role;
    QString name;
    QObject* object;
    int children;
    QAccessible::State state;
};

std::vector<Node> walk(QAccessibleInterface* root) {
    std::vector<Node> nodes;
    std::function<void(QAccessibleInterface*)> visit = [&](QAccessibleInterface* node) {
        if (!node || !node->isValid()) return;
        nodes.push_back(Node{node->role(), node->text(QAccessible::Name), node->object(), node->childCount(), node->state()});
        for (int i = 0; i < node->childCount(); ++i) visit(node->child(i));
    };
    visit(root);
    return nodes;
}

class KitGalleryTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::controlAppearance();
        gallery_ = gallery::build();
        test::showActive(*gallery_.window);
        nodes_ = walk(QAccessible::queryAccessibleInterface(gallery_.window.get()));
    }
    std::vector<const Node*> withObject(const QObject* object) const {
        std::vector<const Node*> found;
        for (const Node& node : nodes_)
            if (node.object == object) found.push_back(&node);
        return found;
    }

    gallery::Gallery gallery_;
    std::vector<Node> nodes_;
};

TEST_F(KitGalleryTest, DecorationsAreNoElements) {
    ASSERT_GT(nodes_.size(), 20u);
    for (const Node& node : nodes_) {
        // An unnamed plain widget without children would be a decoration standing on its own.
        const bool plainLeaf = (node.role == QAccessible::Client || node.role == QAccessible::Pane) &&
                               node.children == 0 && node.name.isEmpty();
        EXPECT_FALSE(plainLeaf) << (node.object ? node.object->metaObject()->className() : "?");
        // Nothing drawn for decoration is a widget at all.
        if (node.object) {
            const QString type = QString::fromLatin1(node.object->metaObject()->className());
            EXPECT_FALSE(type.contains(QStringLiteral("IconWell")) || type.contains(QStringLiteral("Hairline")))
                << type.toStdString();
        }
    }
    EXPECT_GE(gallery_.wells.size(), 20u);
    EXPECT_FALSE(gallery_.rules.empty());
    // Cards are containers of their content, not elements of their own.
    const std::vector<const Node*> card = withObject(gallery_.plainCard);
    ASSERT_EQ(card.size(), 1u);
    EXPECT_TRUE(card[0]->name.isEmpty());
    EXPECT_GT(card[0]->children, 0);
}

TEST_F(KitGalleryTest, BadgesAndNotesReadAsOneStaticText) {
    const QString badgeTexts[] = {QStringLiteral("Held"), QStringLiteral("Opened quietly"),
                                  QStringLiteral("Cloud check"), QStringLiteral("Paused")};
    ASSERT_EQ(gallery_.badges.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const std::vector<const Node*> found = withObject(gallery_.badges[i]);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0]->role, QAccessible::StaticText);
        EXPECT_EQ(found[0]->name, badgeTexts[i]);
        EXPECT_EQ(found[0]->children, 0);
    }
    const std::vector<const Node*> titled = withObject(gallery_.notes[0]);
    const std::vector<const Node*> untitled = withObject(gallery_.notes[1]);
    ASSERT_EQ(titled.size(), 1u);
    ASSERT_EQ(untitled.size(), 1u);
    EXPECT_EQ(titled[0]->role, QAccessible::StaticText);
    EXPECT_EQ(titled[0]->name, QStringLiteral("Checked on this computer. Links are checked here; nothing is sent "
                                              "anywhere unless you ask."));
    EXPECT_EQ(untitled[0]->name, QStringLiteral("Managed by your organization."));
    EXPECT_EQ(titled[0]->children, 0);
}

TEST_F(KitGalleryTest, RowsAreRadioButtonsWithTheirState) {
    int radios = 0;
    for (const Node& node : nodes_) {
        if (node.role != QAccessible::RadioButton) continue;
        ++radios;
        const auto* row = static_cast<gallery::GalleryRow*>(node.object);
        EXPECT_TRUE(node.state.checkable);
        EXPECT_EQ(bool(node.state.checked), row->isSelected()) << node.name.toStdString();
        EXPECT_FALSE(node.name.isEmpty());
    }
    EXPECT_EQ(radios, 4);
    EXPECT_TRUE(gallery_.rows->at(1)->isSelected());
}

TEST_F(KitGalleryTest, RowsMoveByOneAndActivateFromTheKeyboard) {
    auto& rows = *gallery_.rows;
    rows[0]->setFocus(Qt::TabFocusReason);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(rows[0], &down);
    EXPECT_TRUE(rows[1]->hasFocus());
    EXPECT_TRUE(rows[1]->isSelected());
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QApplication::sendEvent(rows[1], &up);
    EXPECT_TRUE(rows[0]->isSelected());
    EXPECT_FALSE(rows[1]->isSelected());
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(rows[3], &space);
    EXPECT_TRUE(rows[3]->isSelected());
    EXPECT_FALSE(rows[0]->isSelected());
}

}  // namespace
}  // namespace gw
