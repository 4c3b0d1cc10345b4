// Views side by side from the leading edge, spacing apart, each line as full as it fits: a view
// that would reach past the trailing edge begins the next line. A row of buttons keeps them all on
// one line where there is room and puts them under each other in a narrow window instead of
// cutting them off. Lines are as high as their tallest view, which the others centre on. Main
// thread only.
#pragma once

#include <QLayout>
#include <QList>

namespace gw {

class FlowRowLayout final : public QLayout {
public:
    explicit FlowRowLayout(QWidget* parent = nullptr, int spacing = 8, int lineSpacing = 8);
    ~FlowRowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    // One line holding every view.
    QSize sizeHint() const override;
    // As narrow as the widest view, one under the other.
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Places the views in `rect` (only measures when `place` is false); answers the height used.
    int arrange(const QRect& rect, bool place) const;

    QList<QLayoutItem*> items_;
    int spacing_;
    int lineSpacing_;
};

}  // namespace gw
