#include "ui/kit/OutsideText.h"

#include <QList>

namespace gw::OutsideText {

bool isHidden(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;              // C0, DEL, C1
    if (c == 0x061C || c == 0x200E || c == 0x200F) return true;          // bidi marks
    if (c >= 0x202A && c <= 0x202E) return true;                         // embeddings and overrides
    if (c >= 0x2066 && c <= 0x2069) return true;                         // isolates
    if (c == 0x2028 || c == 0x2029) return true;                         // line and paragraph separators
    if (c == 0xFFF9 || c == 0xFFFA || c == 0xFFFB) return true;          // interlinear annotation
    return false;
}

QString visible(QStringView text) {
    QString result;
    result.reserve(text.size());
    for (char32_t c : text.toUcs4()) {
        if (!isHidden(c)) {
            result.append(QString::fromUcs4(&c, 1));
        } else if (c < 0x20) {
            result.append(QChar(char16_t(0x2400 + c)));
        } else if (c == 0x7F) {
            result.append(QChar(char16_t(0x2421)));
        } else {
            result.append(QStringLiteral("<U+%1>").arg(QString::number(uint(c), 16).toUpper().rightJustified(4, QLatin1Char('0'))));
        }
    }
    return result;
}

}  // namespace gw::OutsideText
