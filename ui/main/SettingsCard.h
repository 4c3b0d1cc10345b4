// The card that groups settings rows under an optional header. Main thread only.
#pragma once

#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

namespace gw {

class CardSurface;

// A card of settings: a header (icon well, title, accessory) over a hairline when there is a title,
// then the rows with a hairline between each two.
CardSurface* settingsCard(const std::optional<QString>& title, const std::optional<QString>& symbol,
                          QWidget* accessory, const std::vector<QWidget*>& rows);

}  // namespace gw
