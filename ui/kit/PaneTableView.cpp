#include "ui/kit/PaneTableView.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "ui/kit/Appearance.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/SubtleSelectionRowView.h"
#include "ui/kit/Theme.h"

namespace gw {

namespace PaneTableHeaderCell {

QFont titleFont() { return Fonts::system(13, QFont::Medium); }

QRectF titleRect(const QRectF& frame) {
    const double height = QFontMetricsF(Fonts::drawn(titleFont())).height();
    return QRectF(frame.left() + titleInset, frame.center().y() - height / 2,
                  std::max(0.0, frame.width() - 2 * titleInset), height);
}

void draw(QPainter& painter, const QRectF& frame, const QString& title, Qt::Alignment alignment) {
    const QRectF box = titleRect(frame);
    if (box.width() <= 0) return;
    const QFont font = Fonts::drawn(titleFont());
    painter.save();
    painter.setFont(font);
    painter.setPen(Theme::inkSoft.color());
    const QString shown = QFontMetricsF(font).elidedText(title, Qt::ElideRight, box.width());
    painter.drawText(box, int((alignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter) | Qt::TextSingleLine, shown);
    painter.restore();
}

}  // namespace PaneTableHeaderCell

PaneTableHeaderView::PaneTableHeaderView(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setHighlightSections(false);
    setSectionsClickable(false);
}

QSize PaneTableHeaderView::sizeHint() const {
    // Measured in the font the titles are drawn in (the header view's own would measure them in
    // its font, made bold, which is never drawn).
    const QFontMetricsF metrics(Fonts::drawn(PaneTableHeaderCell::titleFont()));
    double widest = 0;
    for (int section = 0; model() != nullptr && section < count(); ++section) {
        if (isSectionHidden(section)) continue;
        const QString title = model()->headerData(section, orientation(), Qt::DisplayRole).toString();
        widest = std::max(widest, metrics.horizontalAdvance(title));
    }
    return QSize(int(std::ceil(widest + 2 * PaneTableHeaderCell::titleInset)), int(std::ceil(metrics.height() + 12)));
}

void PaneTableHeaderView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const QRect bounds = viewport()->rect();
    painter.fillRect(bounds, Theme::groundRaised.color());
    painter.fillRect(QRectF(bounds.left(), bounds.bottom() + 1 - 1, bounds.width(), 1), Theme::line.color());
    for (int visual = 0; visual < count(); ++visual) {
        const int logical = logicalIndex(visual);
        if (isSectionHidden(logical)) continue;
        const QRect frame(sectionViewportPosition(logical), 0, sectionSize(logical), bounds.height());
        if (!frame.intersects(event->rect())) continue;
        const QString title = model() ? model()->headerData(logical, orientation(), Qt::DisplayRole).toString() : QString();
        Qt::Alignment alignment = defaultAlignment();
        if (model()) {
            const QVariant given = model()->headerData(logical, orientation(), Qt::TextAlignmentRole);
            if (given.isValid()) alignment = Qt::Alignment(given.toInt());
        }
        PaneTableHeaderCell::draw(painter, QRectF(frame), title, alignment);
    }
}

void PaneTableView::setRowMenu(std::function<QMenu*(int row)> prepare) {
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this, prepare = std::move(prepare)](const QPoint& point) {
        const QModelIndex index = indexAt(point);
        prepare(index.isValid() ? index.row() : -1)->popup(viewport()->mapToGlobal(point));
    });
}

PaneTableView::PaneTableView(QWidget* parent) : QTreeView(parent) {
    setHeader(new PaneTableHeaderView(this));
    setItemDelegate(new SubtleSelectionDelegate(this));
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setFrameShape(QFrame::NoFrame);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    connect(&Appearance::shared(), &Appearance::changed, this, [this] { restyle(); });
    restyle();
}

PaneTableHeaderView* PaneTableView::paneHeader() const { return qobject_cast<PaneTableHeaderView*>(header()); }

void PaneTableView::restyle() {
    // Cells and the style draw no selection of their own; the row draws the subtle one.
    QPalette colors = palette();
    colors.setColor(QPalette::Base, Theme::ground.color());
    colors.setColor(QPalette::Text, Theme::ink.color());
    colors.setColor(QPalette::Highlight, Qt::transparent);
    colors.setColor(QPalette::HighlightedText, Theme::ink.color());
    setPalette(colors);
    viewport()->update();
}

void PaneTableView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const bool selected = selectionModel() && selectionModel()->isRowSelected(index.row(), index.parent());
    const QRectF row(viewport()->rect().left(), option.rect.top(), viewport()->rect().width(), option.rect.height());
    SubtleSelectionRowView::paint(*painter, row, selected);
    QTreeView::drawRow(painter, option, index);
}

bool PaneTableView::hasSelectedRow() const {
    return selectionModel() && !selectionModel()->selectedRows().isEmpty();
}

std::optional<QString> PaneTableView::textToCopy() const {
    if (!hasSelectedRow() || !copyableSelection) return std::nullopt;
    return copyableSelection();
}

bool PaneTableView::canCopy() const { return textToCopy().has_value(); }

void PaneTableView::copy() {
    const std::optional<QString> text = textToCopy();
    if (!text) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(*text);
}

bool PaneTableView::event(QEvent* event) {
    // Copy is the table's own while it has focus, so an application-wide shortcut does not take it.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy)) {
            event->accept();
            return true;
        }
    }
    return QTreeView::event(event);
}

void PaneTableView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        // Never the view's own copy of the current cell.
        copy();
        event->accept();
        return;
    }
    const bool deleteKey = event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete;
    if (deleteKey && hasSelectedRow() && onDeleteSelection) {
        onDeleteSelection();
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

}  // namespace gw
