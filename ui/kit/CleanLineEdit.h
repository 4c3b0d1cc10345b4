// What the clean text field and the search field share: a line edit over the painted well of
// CleanFieldStyle, whose outline follows keyboard focus, as high as its form row or its default
// height. Main thread only.
#pragma once

#include <QLineEdit>

#include "ui/kit/FormRow.h"

namespace gw {

class CleanLineEdit : public QLineEdit, public FormRowControl {
    Q_OBJECT
public:
    // Whether the focused outline shows.
    bool focused() const { return focused_; }

    void adoptRowHeight(double height) override;
    QSize sizeHint() const override;

protected:
    CleanLineEdit(double defaultHeight, QWidget* parent);

    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    double defaultHeight_;
    bool focused_ = false;
};

}  // namespace gw
