// Reports every mouse press while it runs, so that a popup panel can close itself when the user
// clicks elsewhere. Linux has no global mouse monitor: presses inside the application are seen by
// an application-wide event filter, and presses in other applications reach a Qt::Popup window
// through Qt's popup grab (X11) or end the popup through the compositor (Wayland); the watched
// popup closing without a press reports the pointer's position. Main thread only.
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace gw {

class DismissMonitor : public QObject {
    Q_OBJECT
public:
    // onClick gets the pointer's position in global (screen) coordinates.
    explicit DismissMonitor(std::function<void(QPoint)> onClick, QObject* parent = nullptr);
    ~DismissMonitor() override;

    // Starts watching; `popup` (optional) is the popup whose closing also counts as a click
    // elsewhere. A second start() while running does nothing.
    void start(QWidget* popup = nullptr);
    // Stops watching; without a running monitor it does nothing.
    void stop();
    bool running() const { return running_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(QPoint)> onClick_;
    QPointer<QWidget> popup_;
    bool running_ = false;
    bool pressSeen_ = false;
};

}  // namespace gw
