// The hold window's small indeterminate progress indicator: twelve spokes that fade around the
// circle while it animates. It is drawn in Theme::inkSoft and takes no input.
#pragma once

#include <QWidget>

class QTimer;

namespace gw {

class ProgressSpinner final : public QWidget {
    Q_OBJECT
public:
    explicit ProgressSpinner(QWidget* parent = nullptr);

    void startAnimation();
    void stopAnimation();
    bool isAnimating() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer* timer_;
    int phase_ = 0;
};

}  // namespace gw
