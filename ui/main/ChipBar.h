// Single-choice filter chips: a row of pill-shaped chips that behaves as a radio group. Exactly one
// chip is selected; a click, Return, Space or Enter selects a chip and the arrow keys move the
// selection and the keyboard focus together, wrapping at either end. The bar only reports the
// chosen chip's number; what a chip means, its title and its count belong to the pane.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

#include "ui/kit/FormRow.h"
#include "ui/kit/SelectableRowView.h"

class QHBoxLayout;

namespace gw {

class ChipItem final : public SelectableRowView, public FormRowControl {
    Q_OBJECT
public:
    static constexpr double defaultHeight = 32;
    static constexpr double titleInset = 15;

    ChipItem(int index, const QString& title, QWidget* parent = nullptr);

    int index() const { return index_; }
    std::function<void(int)> onClick;
    std::function<void(int, int)> onMove;
    bool isSelectedChip = false;

    QString title() const { return title_; }
    void setTitle(const QString& title);
    QFont titleFont() const;
    // Re-applies font, colour and selected state from isSelectedChip and redraws.
    void restyle();

    void activate() override;
    void move(int step) override;
    bool isSelected() const override { return isSelectedChip; }
    void adoptRowHeight(double height) override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int index_;
    QString title_;
    mutable int titleWidth_ = -1;  // measured in the semibold face, until the title changes
};

class ChipBar final : public QWidget, public FormRowControl {
    Q_OBJECT
public:
    explicit ChipBar(const std::vector<QString>& titles, QWidget* parent = nullptr);

    int selectedIndex() const { return selectedIndex_; }
    // Set by the pane: the chosen chip's number after a user choice.
    std::function<void(int)> onSelect;
    const std::vector<ChipItem*>& chips() const { return chips_; }

    // Selects chip k without calling onSelect; a number out of range changes nothing.
    void select(int k);
    // The arrow keys: the neighbouring chip with wrap-around, focused, then onSelect.
    void moveSelection(int from, int step);
    void setTitle(const QString& title, int k);
    void adoptRowHeight(double height) override;

    // The chips run on as many lines as the width needs, never cut.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Places the chips in `width` (when `place`) and answers the height they take.
    int flow(int width, bool place) const;

    int selectedIndex_ = 0;
    std::vector<ChipItem*> chips_;
};

}  // namespace gw
