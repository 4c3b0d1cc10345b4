// The text assistive technology reads for a view: its accessible name when it has one, else the
// names of what it holds, in order, joined by ", " (parts hidden from assistive technology left
// out). Views drawn in place of items (table cells) answer their items' text with it. And texts
// read one after another as sentences.
#pragma once

#include <QString>

class QWidget;

namespace gw::AccessibleText {

QString of(QWidget* view);

// The texts as one run of sentences: each ends with its own full stop (or question or
// exclamation mark, ellipsis, colon) where it has one, and with a full stop where it has none,
// then one space. Empty texts are left out.
QString sentences(const QStringList& texts);

}  // namespace gw::AccessibleText
