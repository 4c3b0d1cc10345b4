// The outline the Trusted Sites pane lays over its table while a file it would take is dragged
// over it. Main thread only.
#pragma once

#include <QWidget>

namespace gw {

// The whole card lights up in the accent colour. It never takes the mouse and starts hidden.
class DropHighlight final : public QWidget {
public:
    explicit DropHighlight(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace gw
