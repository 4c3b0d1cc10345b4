// What a one-line field's text means once the user is done typing or pasting into it.
#pragma once

#include <QString>

namespace gw::FieldText {

// `text` without the tabs and spaces around it. Every Unicode space separator counts as a space
// (no-break, thin, ideographic…), since text pasted from a page or a document brings them along;
// spaces inside the text are kept.
QString trimmedSpacesAndTabs(const QString& text);

}  // namespace gw::FieldText
