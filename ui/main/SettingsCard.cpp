#include "ui/main/SettingsCard.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "ui/kit/AttributedLabel.h"
#include "ui/kit/CardSurface.h"
#include "ui/kit/HairlineRule.h"
#include "ui/kit/IconWell.h"
#include "ui/kit/PaneLabels.h"
#include "ui/kit/Theme.h"

namespace gw {

namespace {

// The card's header: a widget so the icon well (a decoration) has an owner that paints it. The
// accessory sits at the trailing end of the title's line, or under the title, at the leading edge,
// where the card is too narrow for both on one line. The title wraps where its line is too short.
class CardHeader final : public QWidget {
public:
    CardHeader(const QString& title, const std::optional<QString>& symbol, QWidget* accessory)
        : accessory_(accessory) {
        layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->setSpacing(12);
        heading_ = new QHBoxLayout;
        heading_->setSpacing(12);
        if (symbol) {
            auto* well = new IconWell(this, *symbol, Theme::accent, 36, false, 16.2);
            heading_->addItem(well);
        }
        // A title longer than a narrow card's line wraps; it is never cut.
        AttributedText styled = Theme::tightTitle(title, 21);
        styled.setLineBreak(AttributedText::LineBreak::wordWrap);
        auto* label = new AttributedLabel(styled);
        makeWrapping(label);
        heading_->addWidget(label, 0, Qt::AlignVCenter);
        heading_->addStretch(1);
        // A line as high as the well, which this header paints.
        heading_->addStrut(36);
        layout_->addLayout(heading_, 1);
        if (accessory_) layout_->addWidget(accessory_, 0, Qt::AlignVCenter);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        reflow(width());
    }

private:
    void reflow(int width) {
        if (accessory_ == nullptr) return;
        const int needed = heading_->sizeHint().width() + 12 + accessory_->sizeHint().width();
        const bool stack = width > 0 && width < needed;
        if (stack == (layout_->direction() == QBoxLayout::TopToBottom)) return;
        layout_->setDirection(stack ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
        layout_->setSpacing(stack ? 8 : 12);
        layout_->setAlignment(accessory_, stack ? Qt::AlignLeft : Qt::AlignVCenter);
    }

    QWidget* accessory_;
    QBoxLayout* layout_;
    QHBoxLayout* heading_;
};

}  // namespace

CardSurface* settingsCard(const std::optional<QString>& title, const std::optional<QString>& symbol,
                          QWidget* accessory, const std::vector<QWidget*>& rows) {
    auto* card = new CardSurface(Theme::groundRaised, Theme::line, std::nullopt, 18, 14, true);
    QVBoxLayout* stack = card->content();
    stack->setSpacing(8);
    if (title) {
        stack->addWidget(new CardHeader(*title, symbol, accessory));
        stack->addItem(new HairlineRule(card));
    }
    bool first = true;
    for (QWidget* row : rows) {
        if (!first) stack->addItem(new HairlineRule(card));
        stack->addWidget(row);
        first = false;
    }
    return card;
}

}  // namespace gw
