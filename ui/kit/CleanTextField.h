// The application's text field: flat on Theme::groundRaised with rounded corners, a 1-pixel
// Theme::line outline that becomes a 2-pixel Theme::accent one while it has keyboard focus, text
// 14 pixels in from both sides, 44 high by default, and an optional leading symbol (painted by the
// field, never an element of its own).
#pragma once

#include <QLineEdit>
#include <QString>

#include <optional>

#include "ui/kit/CleanLineEdit.h"

namespace gw {

class CleanTextField : public CleanLineEdit {
    Q_OBJECT
public:
    explicit CleanTextField(QWidget* parent = nullptr);

    // A symbol of the catalog drawn 14 pixels from the leading edge (13 pixels, Theme::inkMute);
    // the text moves right by its width + 8. None, or an unknown name, removes both.
    const std::optional<QString>& leadingSymbol() const { return leadingSymbol_; }
    void setLeadingSymbol(const std::optional<QString>& name);
    // The room kept free for the symbol (0 without one).
    double leadingGlyph() const { return leadingGlyph_; }

    static constexpr double defaultHeight = 44;
    static constexpr double textInset = 14;
    static constexpr double symbolSize = 13;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    std::optional<QString> leadingSymbol_;
    double leadingGlyph_ = 0;
};

}  // namespace gw
