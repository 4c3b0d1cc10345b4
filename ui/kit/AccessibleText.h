// The text assistive technology reads for a view: its accessible name when it has one, else the
// names of what it holds, in order, joined by ", " (parts hidden from assistive technology left
// out). Views drawn in place of items (table cells) answer their items' text with it.
#pragma once

#include <QString>

class QWidget;

namespace gw::AccessibleText {

QString of(QWidget* view);

}  // namespace gw::AccessibleText
