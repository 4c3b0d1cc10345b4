// The on/off switch of the settings pane. Main thread only.
#pragma once

#include <QAbstractButton>
#include <QWidget>

namespace gw {

// A checkable switch: a 36 × 20 capsule with a knob, filled with Theme::accent while on.
class ToggleSwitch final : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {36, 20}; }
    QSize minimumSizeHint() const override { return sizeHint(); }
    static constexpr double disabledOpacity = 0.38;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool focusRing_ = false;
};

}  // namespace gw
