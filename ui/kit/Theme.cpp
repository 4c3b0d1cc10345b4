#include "ui/kit/Theme.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "ui/kit/Fonts.h"

namespace gw::Theme {

AttributedText tightTitle(const QString& text, double size, Qt::Alignment align) {
    AttributedText result(text, Fonts::system(size, QFont::DemiBold), ink, size * -0.022);
    result.setAlignment(align);
    result.setLineBreak(AttributedText::LineBreak::truncateTail);
    return result;
}

AttributedText eyebrow(const QString& text, Qt::Alignment align) {
    AttributedText result(upperCasedDefault(text), Fonts::monospaced(10, QFont::Medium), inkMute, 1.5);
    result.setAlignment(align);
    result.setLineBreak(AttributedText::LineBreak::truncateTail);
    return result;
}

QString upperCasedDefault(const QString& text) {
    icu::UnicodeString unicode(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
    unicode.toUpper(icu::Locale::getRoot());
    return QString(reinterpret_cast<const QChar*>(unicode.getBuffer()), unicode.length());
}

}  // namespace gw::Theme
