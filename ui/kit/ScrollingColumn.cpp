#include "ui/kit/ScrollingColumn.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ui/kit/OverlayScroller.h"

namespace gw {

namespace {

// A transparent container the scroll area shows without a background of its own.
class ClearView final : public QWidget {
public:
    explicit ClearView(QWidget* parent = nullptr) : QWidget(parent) { setAutoFillBackground(false); }
};

}  // namespace

bool ScrollingColumn::setColumnWidth(double value) {
    if (std::abs(value - width) < 0.5) return false;
    width = value;
    column->setMaximumWidth(int(std::lround(value)));
    return true;
}

bool ScrollingColumn::fitToPane(double paneWidth, bool& isWide) {
    setColumnWidth(columnWidthFor(paneWidth));
    const bool wide = paneWidth >= wideLayoutWidth;
    if (wide == isWide) return false;
    isWide = wide;
    return true;
}

void ScrollingColumn::addTwoColumns(QVBoxLayout* left, QVBoxLayout* right) {
    auto* row = new QWidget;
    auto* columns = new QHBoxLayout(row);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(24);
    left->setSpacing(16);
    left->addStretch(1);
    auto* rightView = new QWidget;
    rightView->setFixedWidth(300);
    rightView->setLayout(right);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(16);
    right->addStretch(1);
    columns->addLayout(left, 1);
    columns->addWidget(rightView, 0, Qt::AlignTop);
    stack->addWidget(row);
}

ScrollingColumn installScrollingStack(QWidget* view) {
    ScrollingColumn result;
    auto* outer = new QVBoxLayout(view);
    outer->setContentsMargins(0, 0, 0, 0);
    result.scroll = new QScrollArea(view);
    result.scroll->setFrameShape(QFrame::NoFrame);
    result.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    result.scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    result.scroll->setWidgetResizable(true);
    result.scroll->viewport()->setAutoFillBackground(false);
    result.scroll->setAutoFillBackground(false);
    outer->addWidget(result.scroll);

    result.document = new ClearView;
    auto* rows = new QVBoxLayout(result.document);
    rows->setContentsMargins(24, 24, 24, 24);
    rows->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    result.column = new ClearView;
    // Never squeezed below its content: the scroll area scrolls instead.
    result.column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    result.column->setMaximumWidth(560);
    row->addWidget(result.column, 1000);
    row->addStretch(1);
    rows->addLayout(row);
    rows->addStretch(1);
    result.stack = new QVBoxLayout(result.column);
    result.stack->setContentsMargins(0, 0, 0, 0);
    result.stack->setSpacing(16);
    result.scroll->setWidget(result.document);
    OverlayScroller::apply(result.scroll);
    // The scroll area fills its document; the pane's ground shows through.
    result.document->setAutoFillBackground(false);
    return result;
}

double columnWidthFor(double paneWidth) {
    if (paneWidth < wideLayoutWidth) return 560;
    return std::min(1100.0, paneWidth - 48);
}

}  // namespace gw
