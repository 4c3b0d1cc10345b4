// The flat table of the main window's panes: rows with the subtle selection, a header on
// Theme::groundRaised with a Theme::line rule under it and medium Theme::inkSoft titles, a hook for
// the delete keys and one for Copy.
//
// Delete keys: Backspace and Delete (the key Linux keyboards mark Delete, and the forward delete)
// run `onDeleteSelection` while a row is selected; otherwise the keys go on as usual. Copy puts the
// text of `copyableSelection` on the clipboard; there is something to copy (canCopy) only while a
// row is selected and the callback gives text.
#pragma once

#include <QHeaderView>
#include <QTreeView>

#include <functional>
#include <optional>

class QMenu;
class QPainter;

namespace gw {

// The interior of one header section: the title 8 pixels in from both sides, vertically centred,
// truncated at the tail, in the section's alignment.
namespace PaneTableHeaderCell {

inline constexpr double titleInset = 8;
QFont titleFont();
// The rectangle the title is drawn in for a section's frame.
QRectF titleRect(const QRectF& frame);
void draw(QPainter& painter, const QRectF& frame, const QString& title, Qt::Alignment alignment);

}  // namespace PaneTableHeaderCell

class PaneTableHeaderView : public QHeaderView {
    Q_OBJECT
public:
    explicit PaneTableHeaderView(QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class PaneTableView : public QTreeView {
    Q_OBJECT
public:
    explicit PaneTableView(QWidget* parent = nullptr);

    std::function<void()> onDeleteSelection;
    std::function<std::optional<QString>()> copyableSelection;

    PaneTableHeaderView* paneHeader() const;

    // On a context-menu request, pops up the menu `prepare` makes for the row under the pointer
    // (-1 when there is none) at the pointer.
    void setRowMenu(std::function<QMenu*(int row)> prepare);

    bool hasSelectedRow() const;
    // Whether Copy has something to copy now (the Copy command is enabled exactly then).
    bool canCopy() const;
    // Copies the selection's text when there is some; otherwise does nothing.
    void copy();

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    void restyle();
    std::optional<QString> textToCopy() const;
};

}  // namespace gw
