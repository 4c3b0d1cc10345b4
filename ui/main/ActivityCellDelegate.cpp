/*
 * Paints the Activity table's cells straight from prepared rows, and answers what a cell shows,
 * what its tool tip says and what is read aloud for it. ActivityPane hands in one page of rows
 * through setRows; paint, shownText and toolTip then look a row up by index and turn the column
 * number into an identifier. textRect and cut are shared by all three, so a tool tip decides that
 * a text is cut from the same width that was painted. Cut texts are kept inside the shared rows,
 * so they outlive a repaint and a change of page contents.
 */
#include "ui/main/ActivityCellDelegate.h"

#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <cmath>

#include "ui/kit/AttributedLabel.h"
#include "ui/kit/AttributedText.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Formatters.h"
#include "ui/kit/IconWell.h"
#include "ui/kit/Theme.h"
#include "ui/main/ElidingLabel.h"
#include "ui/main/PagedTableCard.h"

namespace gw {

namespace {

constexpr int rowHeight = PagedTableCard::rowHeight;
// A cell's content from its leading and trailing edges.
constexpr int inset = 4;
// The link cell: the well, the gap after it, the gap between the two lines.
constexpr int wellSide = 26;
constexpr double wellPointSize = 11.7;
constexpr int wellGap = 12;
constexpr int lineGap = 6;
// The From cell: the icon and the gap after it (besides the layout spacing of a row of views).
constexpr int iconSide = 16;
constexpr int iconGap = 12;

// These must equal the identifiers ActivityPane passes to setColumns. A column whose identifier
// matches none of them is painted blank and has no accessible text.
const QString linkColumn = QStringLiteral("link");
const QString outcomeColumn = QStringLiteral("outcome");
const QString sourceColumn = QStringLiteral("source");
const QString timeColumn = QStringLiteral("time");

// Rounded up to whole pixels so that a fractional font height, say 15.3, gets a box of 16 and is
// not clipped.
int lineHeight(const QFont& font) { return int(std::ceil(QFontMetricsF(font).height())); }

// Measuring, drawing and shownText all style the word here, so they agree on where it wraps.
AttributedText outcomeText(const QString& word, const QFont& font, DynamicColor tint) {
    AttributedText styled(word, font, tint);
    styled.setLineBreak(AttributedText::LineBreak::wordWrap);
    return styled;
}

// The spacing a row of views puts between two of them.
int viewSpacing(const QObject* table) {
    const auto* view = qobject_cast<const QWidget*>(table);
    // A style may answer with a negative number when it has no single spacing value, so that case
    // and a parent that is no widget both end in the fallback of 6.
    const int spacing = view != nullptr ? view->style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, view) : -1;
    return spacing >= 0 ? spacing : 6;
}

}  // namespace

// The heights are measured from the font members, so the fonts must stay declared before the
// heights in the class: members are initialised in declaration order.
ActivityCellDelegate::ActivityCellDelegate(PaneTableModel* model, QObject* parent)
    : QStyledItemDelegate(parent),
      model_(model),
      domainFont_(Fonts::system(13, QFont::DemiBold)),
      linkFont_(Fonts::system(11)),
      cellFont_(Fonts::system(11.5)),
      outcomeFont_(Fonts::system(11.5, QFont::Medium)),
      domainHeight_(lineHeight(domainFont_)),
      linkHeight_(lineHeight(linkFont_)),
      cellHeight_(lineHeight(cellFont_)) {}

void ActivityCellDelegate::setRows(std::vector<std::shared_ptr<Row>> rows) { rows_ = std::move(rows); }

// The pointer is borrowed from rows_ and lasts only while some owner keeps that row. It is not
// const because ActivityPane updates the row's time text through it.
ActivityCellDelegate::Row* ActivityCellDelegate::row(int row) const {
    return row >= 0 && row < int(rows_.size()) ? rows_[std::size_t(row)].get() : nullptr;
}

// An index outside the model's columns gives an empty identifier, which equals no known column.
QString ActivityCellDelegate::columnAt(int column) const {
    const auto& columns = model_->columns();
    return column >= 0 && column < int(columns.size()) ? columns[std::size_t(column)].identifier : QString();
}

QString ActivityCellDelegate::accessibleText(int at, int column) const {
    const Row* shown = row(at);
    if (shown == nullptr) return {};
    const QString identifier = columnAt(column);
    if (identifier == linkColumn) return shown->domain + QStringLiteral(", ") + shown->link;
    if (identifier == outcomeColumn) return shown->outcome;
    if (identifier == sourceColumn) return shown->source;
    if (identifier == timeColumn) return shown->when;
    return {};
}

// The width of 0 leaves column widths to the table. The height must stay rowHeight, because the
// painting code centres on that constant and not on the cell's own height.
QSize ActivityCellDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return QSize(0, rowHeight);
}

QRect ActivityCellDelegate::textRect(const Row& row, const QString& column, const QRect& cell) const {
    if (column == linkColumn) {
        // The two lines sit together in the cell's middle, any odd pixel above them.
        const int left = cell.left() + inset + wellSide + wellGap;
        // QRect::right() is one less than the true edge, hence the + 1. In a cell 300 wide
        // starting at 0, left is 4 + 26 + 12 = 42 and the width is 300 - 4 - 42 = 254.
        const int width = cell.right() + 1 - inset - left;
        const int spare = rowHeight - domainHeight_ - linkHeight_ - lineGap;
        return QRect(left, cell.top() + (spare + 1) / 2, width, domainHeight_);
    }
    int left = cell.left() + inset;
    // Text moves over only when there is an icon: with a spacing of 6 it starts at 4 + 16 + 12 + 6
    // = 38 instead of 4.
    if (column == sourceColumn && !row.sourceIcon.isNull()) left += iconSide + iconGap + viewSpacing(parent());
    return QRect(left, cell.top() + (rowHeight - cellHeight_) / 2, cell.right() + 1 - inset - left, cellHeight_);
}

// The returned reference points into the row's own Cut, so it changes when the same text is cut to
// another width. Any column other than link and source is treated as the time column.
const QString& ActivityCellDelegate::cut(const Row& row, const QString& column, int width) const {
    const auto cutTo = [width](Cut& kept, const QString& text, const QFont& font, Qt::TextElideMode mode) -> const QString& {
        // Only the width is compared, not the text. Whoever changes a row's text must also reset
        // its Cut, as ActivityPane::timeColumnTick does with whenCut, or the old text stays on
        // screen.
        if (kept.width != width) kept = Cut{width, QFontMetricsF(font).elidedText(text, mode, width)};
        return kept.shown;
    };
    if (column == linkColumn) return cutTo(row.domainCut, row.domain, domainFont_, Qt::ElideRight);
    if (column == sourceColumn) return cutTo(row.sourceCut, row.source, cellFont_, Qt::ElideRight);
    return cutTo(row.whenCut, row.when, cellFont_, Qt::ElideRight);
}

QString ActivityCellDelegate::shownText(int at, const QString& column, const QRect& cell) const {
    const Row* shown = row(at);
    if (shown == nullptr) return {};
    if (column == outcomeColumn) {
        return TextBlock::visibleText(outcomeText(shown->outcome, outcomeFont_, shown->tint), cell.width() - 2 * inset, 2);
    }
    return cut(*shown, column, textRect(*shown, column, cell).width());
}

AttributedText ActivityCellDelegate::outcome(int at) const {
    const Row* shown = row(at);
    return shown != nullptr ? outcomeText(shown->outcome, outcomeFont_, shown->tint) : AttributedText();
}

// The base class's paint is not called, so nothing here draws a selection or focus background. The
// outer save and restore hand the painter back to the view with its pen, font and clip as they
// were.
void ActivityCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const Row* shown = row(index.row());
    if (shown == nullptr) return;
    const QString column = columnAt(index.column());
    const QRect cell = option.rect;
    painter->save();
    if (column == linkColumn) {
        const QRectF well(cell.left() + inset, cell.top() + (rowHeight - wellSide) / 2, wellSide, wellSide);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        IconWell::paint(*painter, well, shown->symbol, shown->tint, false, wellPointSize);
        painter->restore();
        const QRect domain = textRect(*shown, column, cell);
        const QRect link(domain.left(), domain.bottom() + 1 + lineGap, domain.width(), linkHeight_);
        // The link is cut in its middle and kept here rather than through cut(), which returns the
        // domain for this column.
        if (shown->linkCut.width != link.width()) {
            shown->linkCut = Cut{link.width(), QFontMetricsF(linkFont_).elidedText(shown->link, Qt::ElideMiddle, link.width())};
        }
        const auto line = [painter](const QRect& box, const QFont& font, const QColor& color, const QString& text) {
            painter->save();
            // Intersecting keeps the clip the view has already set; replacing it could let a cell
            // paint outside the area being redrawn.
            painter->setClipRect(box, Qt::IntersectClip);
            painter->setPen(color);
            painter->setFont(font);
            painter->drawText(box, int(Qt::AlignLeft | Qt::AlignVCenter) | Qt::TextSingleLine, text);
            painter->restore();
        };
        line(domain, domainFont_, Theme::ink.color(), cut(*shown, column, domain.width()));
        line(link, linkFont_, Theme::inkMute.color(), shown->linkCut.shown);
    } else if (column == outcomeColumn) {
        const AttributedText text = outcomeText(shown->outcome, outcomeFont_, shown->tint);
        const int width = cell.width() - 2 * inset;
        // Two tall lines may not exceed the row. A text 30 high in a row of 44 starts 7 below the
        // cell's top.
        const int height = std::min(rowHeight, int(std::ceil(TextBlock::height(text, width, 2))));
        const QRect box(cell.left() + inset, cell.top() + (rowHeight - height) / 2, width, height);
        painter->setClipRect(box, Qt::IntersectClip);
        painter->setRenderHint(QPainter::TextAntialiasing);
        TextBlock::draw(*painter, text, box.topLeft(), width, 2);
    } else if (column == sourceColumn || column == timeColumn) {
        if (column == sourceColumn && !shown->sourceIcon.isNull()) {
            // Where a label of the icon's size puts it: at its leading edge, centred vertically.
            const QPixmap& icon = shown->sourceIcon;
            const QRect place(cell.left() + inset, cell.top() + (rowHeight - iconSide) / 2, iconSide, iconSide);
            // Pixmap sizes are in device pixels: 32 by 32 at a ratio of 2 is 16 by 16 on screen. A
            // smaller icon, say 16 by 12, is placed 2 lower to stay centred.
            const QRect aligned = QStyle::alignedRect(Qt::LeftToRight, Qt::AlignLeft | Qt::AlignVCenter,
                                                      (QSizeF(icon.size()) / icon.devicePixelRatio()).toSize(), place);
            painter->drawPixmap(aligned.topLeft(), icon);
        }
        const QRect text = textRect(*shown, column, cell);
        painter->setClipRect(text, Qt::IntersectClip);
        painter->setPen(Theme::inkMute.color());
        painter->setFont(cellFont_);
        painter->drawText(text, int(Qt::AlignLeft | Qt::AlignVCenter) | Qt::TextSingleLine, cut(*shown, column, text.width()));
    }
    painter->restore();
}

// A link always answers with its full text, while source and time do so only when cut. A cut time
// therefore shows its whole wording first, and the exact moment only when the wording fits.
QString ActivityCellDelegate::toolTip(const QModelIndex& index, const QRect& cell, QPoint point) const {
    const Row* shown = row(index.row());
    if (shown == nullptr || !cell.contains(point)) return {};
    const QString column = columnAt(index.column());
    if (column == linkColumn) return shown->link;
    if (column == sourceColumn || column == timeColumn) {
        const QString& whole = column == sourceColumn ? shown->source : shown->when;
        if (cut(*shown, column, textRect(*shown, column, cell).width()) != whole) return whole;
        // Formatted only when asked for: most rows never show their tool tip.
        if (column == timeColumn) return Formatters::absolute().string(shown->at);
    }
    return {};
}

bool ActivityCellDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) {
    if (event == nullptr || view == nullptr || event->type() != QEvent::ToolTip) {
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    const QString text = toolTip(index, option.rect, event->pos());
    // An empty answer hides the tip a neighbouring cell may have left open. Returning true in both
    // cases tells the view that the event has been dealt with.
    if (text.isEmpty()) QToolTip::hideText();
    else PlainToolTip::show(event->globalPos(), text, view->viewport());
    return true;
}

}  // namespace gw
