// A QTextEdit used as a text the user can select and copy but not change.
#pragma once

#include <QString>
#include <functional>

class QTextEdit;

namespace gw::ReadOnlyText {

// Makes `edit` read-only and selectable by mouse and keyboard (taking focus only on a click), plain
// text only, without undo, frame, scroll bars or a background of its own. Its viewport is
// hidden from assistive technology: the text is read through the text element itself. As a place
// the focus can reach, it is named by its text (`whole`, when given, for a text shown cut short)
// unless its owner names it otherwise.
void prepare(QTextEdit* edit, std::function<QString()> whole = {});

}  // namespace gw::ReadOnlyText
