// The rounded text well: a container with corner radius 10 that holds a text view (its document
// view), fills itself with Theme::groundRaised and outlines itself with a 1-pixel Theme::line, or a
// 2-pixel Theme::accent while the focus is inside it.
#pragma once

#include <QPointer>
#include <QWidget>

namespace gw {

class CleanWellScrollView : public QWidget {
    Q_OBJECT
public:
    explicit CleanWellScrollView(QWidget* parent = nullptr);

    // The view inside the well (usually a QPlainTextEdit); the well takes ownership, lays it out
    // inside its outline and clears the view's own frame and background.
    void setDocumentView(QWidget* view);
    QWidget* documentView() const { return view_; }

    // The focus is on the well or a widget inside it.
    bool focused() const { return focused_; }

    // Inset of the document view from the well's edge.
    static constexpr int contentInset = 6;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void syncFocus();

    QPointer<QWidget> view_;
    bool focused_ = false;
};

}  // namespace gw
