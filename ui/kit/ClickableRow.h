// A row that acts as one button, with an optional context menu. Built in code, main thread only.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

class QMenu;

namespace gw {

// Wraps a view in a row that acts as one button: a click, Space, Return or Enter runs onClick; it
// shows a sunken background under the pointer and the focus ring only when focus arrived by the
// keyboard (or from the first key pressed after a click). With context actions its context menu
// holds exactly those, in order.
class ClickableRow final : public QWidget {
    Q_OBJECT
public:
    ClickableRow(QWidget* content, std::function<void()> onClick, QWidget* parent = nullptr);

    std::vector<std::pair<QString, std::function<void()>>> contextActions;

    bool hovering() const { return hovering_; }
    bool showsFocusRing() const { return showsFocusRing_; }
    // The menu the context-menu request shows (null without context actions: the inherited one).
    QMenu* makeContextMenu();
    void click();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    std::function<void()> onClick_;
    bool hovering_ = false;
    bool showsFocusRing_ = false;
};

}  // namespace gw
