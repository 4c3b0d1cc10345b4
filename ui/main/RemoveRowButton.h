// The remove button of a Trusted Sites row. Main thread only.
#pragma once

#include <QAbstractButton>

namespace gw {

// Borderless, 24 × 24, reached by Tab only: the "xmark.circle" symbol in Theme::inkMute (Theme::ink
// while pressed), drawn at paint time so it follows the appearance.
class RemoveRowButton final : public QAbstractButton {
public:
    RemoveRowButton();

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace gw
