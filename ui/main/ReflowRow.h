// The body of a pane with a table and a side column (a detail card, the trusted-sites tools): side
// by side while the table keeps its readable width beside the column, the column under the table
// when the pane is narrower. Main thread only.
#pragma once

#include <QWidget>

class QBoxLayout;

namespace gw {

class ReflowRow final : public QWidget {
    Q_OBJECT
public:
    // `mainMinimum`: the narrowest the main part stays readable beside the column.
    ReflowRow(QWidget* main, QWidget* side, int mainMinimum, int spacing = 16, QWidget* parent = nullptr);

    bool isStacked() const;
    void setMainMinimum(int width);
    // The main part keeps its preferred width, at the leading edge, and the side column takes the
    // room left beside it (a field and the buttons after it); by default the main part takes it.
    void setMainKeepsItsWidth();

    // As narrow as the stacked form: the window may get that narrow, and the row then stacks.
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // The side column went under the main part, or back beside it.
    void stackedChanged(bool stacked);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void reflow(int width);

    QBoxLayout* layout_;
    QWidget* main_;
    QWidget* side_;
    int mainMinimum_;
    bool mainKeepsWidth_ = false;
};

}  // namespace gw
