// Text that comes from outside (links, page titles, server notes, file contents) is shown as plain
// text, and characters that would act instead of showing — controls, line and paragraph
// separators, bidirectional formatting — are replaced by visible stand-ins: C0 controls by their
// control pictures (U+2400…), DEL by ␡, everything else by "<U+XXXX>".
#pragma once

#include <QString>
#include <QStringView>

namespace gw::OutsideText {

QString visible(QStringView text);

// Whether a code point is one of those replaced.
bool isHidden(char32_t codePoint);

}  // namespace gw::OutsideText
