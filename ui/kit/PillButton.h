// The application's push button: a capsule painted with QPainter in two styles. `primary` is the
// filled call to action on a blue left-to-right gradient with a white title; `quiet` is outlined.
// It tracks hover, shows a focus ring only when focus arrived by keyboard (and from the first key
// press after a click), follows appearance and enabled-state changes, and can show a leading glyph.
#pragma once

#include <QAbstractButton>
#include <QString>

#include <optional>

#include "ui/kit/DynamicColor.h"

namespace gw {

class PillButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Style { primary, quiet };

    PillButton(const QString& title, Style style, double height = 32, QWidget* parent = nullptr);

    Style style() const { return style_; }
    bool hovering() const { return hovering_; }
    bool showsFocusRing() const { return showsFocusRing_; }

    // The fixed height (a form row sets its own).
    double pillHeight() const { return height_; }
    void setPillHeight(double height);

    // A symbol drawn before the title (12 pixels at the call sites), 8 pixels from it; an unknown
    // name removes the glyph.
    void setGlyph(const QString& symbolName, double pointSize = 12);
    bool hasGlyph() const { return glyph_.has_value(); }

    // Re-applies font, colours and geometry for the current style and state.
    void restyle();

    // What the current state paints (tests and screenshots read these).
    DynamicColor titleColor() const;
    QFont titleFont() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Glyph {
        QString name;
        double size;
    };

    double glyphWidth() const;
    // The title's width in the title font, kept while the title stays the same.
    double titleWidth() const;

    Style style_;
    double height_;
    bool hovering_ = false;
    bool showsFocusRing_ = false;
    std::optional<Glyph> glyph_;
    mutable QString measuredTitle_;
    mutable double measuredWidth_ = -1;
};

}  // namespace gw
