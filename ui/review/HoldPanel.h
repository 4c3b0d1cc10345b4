// The hold window's window: a titled, closable window that stays above other applications'
// windows, not above this application's own (AboveOtherApplications). Escape calls onEscape (and
// does nothing else); Return presses the default button; closing calls onClose before the window
// hides; a move (the window manager framing the window moves it) calls onMoved. Its background is
// the theme's ground colour.
#pragma once

#include <QWidget>

#include <functional>

class QAbstractButton;

namespace gw {

class HoldPanel final : public QWidget {
    Q_OBJECT
public:
    HoldPanel();

    std::function<void()> onEscape;
    std::function<void()> onClose;
    std::function<void()> onMoved;
    // The button Return presses wherever the focus is (Go Back).
    std::function<QAbstractButton*()> defaultButton;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace gw
