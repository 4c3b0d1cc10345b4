#include "ui/kit/Theme.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "ui/kit/Fonts.h"

namespace gw::Theme {

AttributedText tightTitle(const QString& text, double size, Qt::Alignment align) {
    AttributedText result(text, Fonts::kerned(Fonts::system(size, QFont::DemiBold), size * -0.022), ink);
    result.setAlignment(align);
    result.setLineBreak(AttributedText::LineBreak::truncateTail);
    return result;
}

AttributedText eyebrow(const QString& text, Qt::Alignment align) {
    AttributedText result(upperCasedDefault(text), Fonts::kerned(Fonts::monospaced(10, QFont::Medium), 1.5), inkMute);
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
