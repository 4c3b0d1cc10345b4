// The small views of the main window: the sidebar's section row, the hover-highlighted clickable
// container with its optional context menu, the coloured status dot, the text link, the plain
// painted image, the scrolling centred column the dashboard and About share, and the label makers
// every pane of the window uses. Built in code, main thread only.
#pragma once

#include <QAbstractButton>
#include <QFont>
#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app/windows/MainSection.h"
#include "ui/kit/AttributedText.h"
#include "ui/kit/DynamicColor.h"
#include "ui/kit/SelectableRowView.h"

class QBoxLayout;
class QLayout;
class QLayoutItem;
class QMenu;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace gw {

class AttributedLabel;

// One section of the sidebar: 36 high, the section's symbol 14 from the leading edge, the title
// 12 after it. Selected rows are tinted with the accent; a dimmed row (Glintwatch is not the
// default browser) is drawn in Theme::inkMute but still reacts to clicks and keys.
class SidebarRow final : public SelectableRowView {
    Q_OBJECT
public:
    explicit SidebarRow(MainSection section, QWidget* parent = nullptr);

    MainSection section() const { return section_; }
    std::function<void(MainSection)> onClick;
    std::function<void(MainSection, int)> onMove;

    bool isSelectedRow = false;
    bool isActivationDimmed = false;

    // Re-applies colours, symbol and fonts from the two flags (the owner sets them, then calls it).
    void restyle();

    void activate() override;
    void move(int step) override;
    bool isSelected() const override { return isSelectedRow; }

    // What restyle() chose (tests read these).
    DynamicColor titleColor() const { return titleColor_; }
    DynamicColor iconColor() const { return iconColor_; }
    bool titleIsSemibold() const { return semibold_; }
    QString title() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    MainSection section_;
    AttributedLabel* titleLabel_;
    DynamicColor titleColor_;
    DynamicColor iconColor_;
    bool semibold_ = false;
};

// Wraps a view in a row that acts as one button: a click, Space, Return or Enter runs onClick; it
// shows a sunken background under the pointer and the focus ring only when focus arrived by the
// keyboard (or from the first key pressed after a click). With context actions its context menu
// holds exactly those, in order.
class ClickableRow final : public QWidget {
    Q_OBJECT
public:
    ClickableRow(QWidget* content, std::function<void()> onClick, QWidget* parent = nullptr);

    std::vector<std::pair<QString, std::function<void()>>> contextActions;

    bool hovering() const { return hovering_; }
    bool showsFocusRing() const { return showsFocusRing_; }
    // The menu the context-menu request shows (null without context actions: the inherited one).
    QMenu* makeContextMenu();
    void click();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    std::function<void()> onClick_;
    bool hovering_ = false;
    bool showsFocusRing_ = false;
};

// A dot 8 across at the leading edge, centred in a 14-high box, so a top-aligned row centres it on
// the first line of the label beside it.
class StateDotView final : public QWidget {
    Q_OBJECT
public:
    explicit StateDotView(DynamicColor color, QWidget* parent = nullptr);
    DynamicColor color() const { return color_; }
    void setColor(DynamicColor color);
    QSize sizeHint() const override { return {8, 14}; }
    QSize minimumSizeHint() const override { return {8, 14}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DynamicColor color_;
};

// A borderless button whose title reads like a link: the system font at 13 pixels in Theme::accent,
// left-aligned, truncated at the tail, sized to fit. Its accessible name is its title.
class TextLink final : public QAbstractButton {
    Q_OBJECT
public:
    explicit TextLink(const QString& title, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool focusRing_ = false;
};

// A borderless button whose title wraps over several lines and is underlined: the status card's
// fix ("Resume checking"). Its accessible name is its title.
class WrappingLinkButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit WrappingLinkButton(double maxWidth, QWidget* parent = nullptr);
    void setTitle(const QString& title);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AttributedText styled() const;
    double maxWidth_;
};

// An image painted at its logical size, centred; nothing to assistive technology.
class PictureView final : public QWidget {
    Q_OBJECT
public:
    explicit PictureView(QImage image, QWidget* parent = nullptr);
    const QImage& image() const { return image_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
};

// The brand mark at `height` from the resources; without one, the status icon's "checking" shape
// filled with the brand gradient.
QImage brandImage(double height, double pixelRatio);
QImage brandGradientMark(double height, double pixelRatio);

// The labels of the window. A wrapping label: word-wrapped, the system font at `size` in `color`,
// wrapping at `maxWidth`. Every text is plain; outside text is passed through OutsideText first by
// the caller.
AttributedLabel* wrappingLabel(const QString& text, double size, DynamicColor color, double maxWidth = 500,
                               QFont::Weight weight = QFont::Normal);
// Gives a wrapping label made elsewhere (pane titles) the same size policy.
void makeWrapping(AttributedLabel* label);
// One line, truncated at the tail.
AttributedLabel* lineLabel(const QString& text, double size, DynamicColor color, QFont::Weight weight = QFont::Normal);
// Theme::eyebrow of the text, left-aligned, one line.
AttributedLabel* eyebrowLabel(const QString& text);
// Wrapping, centred, line spacing 2 (centeredBody of the activation gate).
AttributedLabel* centeredBody(const QString& text, double size, DynamicColor color, double maxWidth);
// A row centring a wrapping label at most `maxWidth` wide, so it wraps at the width it is given
// (an aligned item of a column would be measured at the column's full width).
QLayout* centeredRow(QWidget* label, double maxWidth);
// A layout holding `item` at its top (decorations centre themselves in the room they are given).
QLayout* pinnedToTop(QLayoutItem* item);
// Empties a layout: its widgets (also those of nested layouts) are hidden and deleted later, its
// nested layouts and other items deleted now.
void clearLayout(QLayout* layout);
// A plain layout item spacer of a fixed height, for a custom space after a view in a column.
void addSpace(QBoxLayout* layout, int pixels);

// The scrolling centred column of the dashboard and About: a scroll area filling `view` whose
// document holds `stack` (vertical, spacing 16) centred, 24 from the top and bottom, at most the
// document width − 48 and 560 wide until the pane changes it. The column width is the stack's
// fixed maximum; `setColumnWidth` applies a new one.
struct ScrollingColumn {
    QScrollArea* scroll = nullptr;
    QWidget* document = nullptr;
    QWidget* column = nullptr;  // holds `stack`
    QVBoxLayout* stack = nullptr;
    double width = 560;
    // Changes the column width; false when it was already that width.
    bool setColumnWidth(double width);
    // Fits the column to a pane `paneWidth` wide (columnWidthFor) and sets `isWide` to whether the
    // pane is at least wideLayoutWidth; true when `isWide` changed (the pane then rebuilds).
    bool fitToPane(double paneWidth, bool& isWide);
    // The wide arrangement, added to `stack`: `left` (flexible) and `right` (300 wide, at the top)
    // side by side, 24 apart, each stacking its views with spacing 16 above a stretch. Takes
    // ownership of both layouts.
    void addTwoColumns(QVBoxLayout* left, QVBoxLayout* right);
};
ScrollingColumn installScrollingStack(QWidget* view);
// The column width for a pane `paneWidth` wide: 560 below 880, else min(1100, paneWidth − 48).
double columnWidthFor(double paneWidth);
// The wide arrangement starts at this pane width.
inline constexpr double wideLayoutWidth = 880;

}  // namespace gw
