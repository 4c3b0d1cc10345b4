// A row of form controls that gives every control in it one height. Controls that know how take
// the height themselves (FormRowControl, and the pill button); every control is pinned to it.
#pragma once

#include <QHBoxLayout>
#include <QWidget>

#include <vector>

namespace gw {

// A control that takes a form row's height.
class FormRowControl {
public:
    virtual ~FormRowControl() = default;
    virtual void adoptRowHeight(double height) = 0;
};

namespace FormRowHeight {

// Fixes the view's height to `height` (any earlier fixed height is replaced).
void pin(QWidget* view, double height);

// Lets a view take a row height: a FormRowControl adopts it, a pill button takes it as its own
// height and is pinned; other views are left alone.
void adopt(QWidget* view, double height);

}  // namespace FormRowHeight

class FormRow : public QWidget {
    Q_OBJECT
public:
    // The views in order, the controls' height and the room between them; views are centred
    // vertically in the row.
    FormRow(const std::vector<QWidget*>& views, double height, double spacing, QWidget* parent = nullptr);

    double controlHeight() const { return controlHeight_; }
    QHBoxLayout* row() const { return row_; }

    // Adds or inserts a view; it takes the row's height first.
    void addArrangedView(QWidget* view);
    void insertArrangedView(QWidget* view, int index);

private:
    double controlHeight_;
    QHBoxLayout* row_;
};

}  // namespace gw
