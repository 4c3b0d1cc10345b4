// The application's dropdown: a borderless pop-up list inside the clean field's look, 36 high by
// default, with a chevron 14 pixels from the right (painted by the dropdown, never an element of
// its own). Callers fill and read `popup()` directly.
#pragma once

#include <QComboBox>
#include <QWidget>

#include <functional>

class QLabel;

#include "ui/kit/FormRow.h"

namespace gw {

class Decoration;

// The pop-up list: draws only its current text and reports keyboard focus changes. It takes the
// wheel only while it has focus (FocusedWheel). A text too long for one line wraps at its spaces
// when the list is high enough for the lines (CleanDropdown::fitHeight), else it is cut with "…".
class CleanDropdownPopUp : public QComboBox {
    Q_OBJECT
public:
    explicit CleanDropdownPopUp(QWidget* parent = nullptr);

    std::function<void(bool)> onFocusChange;

    // The text's inset from the pop-up's left edge.
    static constexpr double textInset = 8;

    // The list opens as wide as the whole dropdown, at its left edge.
    void showPopup() override;

    // What it shows: the current item's text, else the placeholder.
    QString shownText() const;
    // Whether the text it shows is cut short (it is wider than the list and not given the lines
    // to wrap).
    bool cutsText() const;
    // The height of the text wrapped at `width` (the list's own width, the text inset included).
    int wrappedTextHeight(int width) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

class CleanDropdown : public QWidget, public FormRowControl {
    Q_OBJECT
public:
    explicit CleanDropdown(QWidget* parent = nullptr);

    CleanDropdownPopUp* popup() const { return popup_; }
    // The caption a screen reader names the list by (the visible title beside it): the list's
    // accessible name, and the label it is the buddy of, which this keeps (unseen) beside it. The
    // item it shows is its value.
    void setLabel(const QString& label);
    QString label() const;
    bool focused() const { return focused_; }
    // Where the chevron is drawn.
    QRect chevronRect() const;
    // The width that shows the longest item (or the placeholder) in full beside the chevron.
    int fittingWidth() const;
    // At `width`, the height that shows the current text whole (wrapped over more lines where one
    // is too short), never less than `usual`; the dropdown takes it.
    void fitHeight(int width, int usual = int(defaultHeight));

    static constexpr double defaultHeight = 36;

    void adoptRowHeight(double height) override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CleanDropdownPopUp* popup_;
    QLabel* label_ = nullptr;
    Decoration* chevron_;
    bool focused_ = false;
};

}  // namespace gw
