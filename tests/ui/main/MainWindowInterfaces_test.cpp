#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QVBoxLayout>

#include "stores/Localization.h"
#include "tests/ui/kit/KitTestApp.h"
#include "ui/kit/PaneHeader.h"
#include "ui/main/MainSection.h"
#include "ui/main/MainWindowAccessibility.h"

namespace gw {
namespace {

TEST(MainSectionsTest, RawValuesAndSymbols) {
    struct Row {
        MainSection section;
        const char* raw;
        const char* symbol;
    };
    const Row rows[] = {
        {MainSection::dashboard, "dashboard", "house"},         {MainSection::activity, "activity", "list.bullet"},
        {MainSection::trustedSites, "trustedSites", "checkmark.shield"}, {MainSection::cloudCheck, "cloudCheck", "cloud"},
        {MainSection::settings, "settings", "gearshape"},       {MainSection::about, "about", "info.circle"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(MainSections::rawValue(row.section), row.raw);
        EXPECT_EQ(MainSections::fromRawValue(row.raw), row.section);
        EXPECT_EQ(MainSections::symbol(row.section), QString::fromLatin1(row.symbol));
    }
    EXPECT_FALSE(MainSections::fromRawValue("Trusted Sites").has_value());
    EXPECT_FALSE(MainSections::fromRawValue("about ").has_value());
    EXPECT_FALSE(MainSections::fromRawValue("").has_value());
}

TEST(MainWindowAccessibilityTest, ChartValuePairsLabelsWithPoints) {
    const std::string one = TF("%1$@: %2$@", "Mon", TP("%d links checked", 1));
    const std::string two = TF("%1$@: %2$@", "Tue", TP("%d links checked", 4));
    EXPECT_EQ(MainWindowAccessibility::chartValue({1, 4, 9}, {"Mon", "Tue"}).toStdString(), one + "; " + two);
    EXPECT_EQ(MainWindowAccessibility::chartValue({1}, {"Mon", "Tue"}).toStdString(), one);
    EXPECT_EQ(MainWindowAccessibility::chartValue({}, {"Mon"}), QString());
}

std::vector<std::pair<QObject*, QAccessible::Event>>& events() {
    static std::vector<std::pair<QObject*, QAccessible::Event>> recorded;
    return recorded;
}

void record(QWidget* view, QWidget* heading) {
    events().emplace_back(view, QAccessible::ObjectReorder);
    events().emplace_back(heading, QAccessible::Focus);
}

class HeadingFocusTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::kitApp();
        events().clear();
        MainWindowAccessibility::setFocusSink(&record);
        window_ = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window_.get());
        pane_ = new QWidget;
        layout->addWidget(pane_);
        auto* paneLayout = new QVBoxLayout(pane_);
        auto* intro = new QLabel(QStringLiteral("intro"));
        paneLayout->addWidget(intro);
        auto* nested = new QWidget;
        auto* nestedLayout = new QVBoxLayout(nested);
        first_ = new QLabel(QStringLiteral("First"));
        first_->setObjectName(QLatin1String(PaneHeader::navigationTargetName));
        nestedLayout->addWidget(first_);
        paneLayout->addWidget(nested);
        second_ = new QLabel(QStringLiteral("Second"));
        second_->setObjectName(QLatin1String(PaneHeader::navigationTargetName));
        paneLayout->addWidget(second_);
    }
    void TearDown() override {
        window_.reset();
        MainWindowAccessibility::setFocusSink({});
    }

    bool focused(QObject* object) const {
        for (const auto& [target, type] : events()) {
            if (target == object && type == QAccessible::Focus) return true;
        }
        return false;
    }

    std::unique_ptr<QWidget> window_;
    QWidget* pane_ = nullptr;
    QLabel* first_ = nullptr;
    QLabel* second_ = nullptr;
};

TEST_F(HeadingFocusTest, FirstHeadingIsFoundDepthFirst) {
    EXPECT_EQ(MainWindowAccessibility::firstHeading(pane_), first_);
    EXPECT_EQ(MainWindowAccessibility::firstHeading(second_), second_);
    QWidget plain;
    EXPECT_EQ(MainWindowAccessibility::firstHeading(&plain), nullptr);
}

TEST_F(HeadingFocusTest, FocusMovesOnTheNextTurnOnlyInAVisibleWindow) {
    MainWindowAccessibility::focusFirstHeading(pane_);  // window not shown
    QApplication::processEvents();
    EXPECT_FALSE(focused(first_));

    window_->show();
    QApplication::processEvents();
    events().clear();
    MainWindowAccessibility::focusFirstHeading(pane_);
    EXPECT_FALSE(focused(first_));  // not yet
    QApplication::processEvents();
    EXPECT_TRUE(focused(first_));
    EXPECT_FALSE(focused(second_));
}

TEST_F(HeadingFocusTest, HeadingRemovedBeforeTheNextTurnGetsNothing) {
    window_->show();
    QApplication::processEvents();
    events().clear();
    MainWindowAccessibility::focusFirstHeading(pane_);
    QObject* heading = first_;
    delete first_;
    QApplication::processEvents();
    EXPECT_FALSE(focused(heading));
    for (const auto& event : events()) EXPECT_NE(event.second, QAccessible::Focus);
}

}  // namespace
}  // namespace gw
