// A QTextEdit used as a text the user can select and copy but not change.
#pragma once

class QTextEdit;

namespace gw::ReadOnlyText {

// Makes `edit` read-only and selectable by mouse and keyboard (taking focus only on a click), plain
// text only, without undo, frame, scroll bars or a background of its own. Its viewport is
// hidden from assistive technology: the text is read through the text element itself.
void prepare(QTextEdit* edit);

}  // namespace gw::ReadOnlyText
