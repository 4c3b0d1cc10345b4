#include "ui/kit/LayoutTools.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cmath>

namespace gw {

QLayout* centeredRow(QWidget* label, double maxWidth) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    label->setMaximumWidth(int(std::ceil(maxWidth)));
    row->addStretch(1);
    row->addWidget(label, 1000);
    row->addStretch(1);
    return row;
}

QLayout* pinnedToTop(QLayoutItem* item) {
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addItem(item);
    column->addStretch(1);
    return column;
}

void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        } else if (QLayout* child = item->layout()) {
            clearLayout(child);
        }
        delete item;
    }
}

void addSpace(QBoxLayout* layout, int pixels) {
    layout->addSpacing(pixels);
}

}  // namespace gw
