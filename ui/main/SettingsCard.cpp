#include "ui/main/SettingsCard.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ui/kit/AttributedLabel.h"
#include "ui/kit/CardSurface.h"
#include "ui/kit/HairlineRule.h"
#include "ui/kit/IconWell.h"
#include "ui/kit/Theme.h"

namespace gw {

namespace {

// The card's header: a widget so the icon well (a decoration) has an owner that paints it.
class CardHeader final : public QWidget {
public:
    CardHeader(const QString& title, const std::optional<QString>& symbol, QWidget* accessory) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        if (symbol) {
            auto* well = new IconWell(this, *symbol, Theme::accent, 36, false, 16.2);
            row->addItem(well);
        }
        auto* label = new AttributedLabel(Theme::tightTitle(title, 21));
        label->setMaxLines(1);
        row->addWidget(label, 0, Qt::AlignVCenter);
        row->addStretch(1);
        if (accessory) row->addWidget(accessory, 0, Qt::AlignVCenter);
        setFixedHeight(36);
    }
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
