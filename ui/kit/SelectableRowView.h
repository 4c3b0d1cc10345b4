// The base of every row the user selects by clicking or with the keyboard. It owns the focus, the
// keys and the focus ring; subclasses say what activating and moving mean, and whether the row is
// the selected one. To assistive technology a row is one radio button with its selected state;
// pressing it activates it.
//
// Keys: Return, Enter and Space activate; Left and Up move by −1, Right and Down by +1; others
// (Tab) do what they do anyway. A row focused by the keyboard shows its ring at once, one focused
// by a click from its first key press on.
#pragma once

#include <QWidget>

namespace gw {

class SelectableRowView : public QWidget {
    Q_OBJECT
public:
    explicit SelectableRowView(QWidget* parent = nullptr);

    virtual bool isKeyFocused() const { return keyFocused_; }
    virtual void setKeyFocused(bool focused);

    // What a click, Return, Space, Enter or an accessibility press does; nothing here.
    virtual void activate() {}
    // Asked for by the arrow keys with −1 or +1; nothing here.
    virtual void move(int step) { (void)step; }
    // Whether this row is the selected one (read by assistive technology); false here.
    virtual bool isSelected() const { return false; }

    // Subclasses call this when their selected state changes, so assistive technology hears of it.
    void selectionChanged();

protected:
    // Draws the keyboard focus ring when the row is key-focused: a 2-pixel Theme::accent outline of
    // the bounds inset by 2, corner radius max(1, radius − 2). Subclasses call it last in their
    // painting with their shape's corner radius.
    void drawFocusRing(QPainter& painter, double radius) const;

    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool keyFocused_ = false;
};

}  // namespace gw
