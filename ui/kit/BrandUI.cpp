#include "ui/kit/BrandUI.h"

#include "ui/kit/Fonts.h"
#include "ui/kit/Theme.h"

namespace gw::BrandUI {

AttributedText wordmarkText(double size) {
    const QString name = QStringLiteral("Glintwatch");
    const QFont font = Fonts::system(size, QFont::Bold);
    const double kern = size * -0.022;
    AttributedText text(name, font, Theme::ink, kern);
    const qsizetype second = name.indexOf(QStringLiteral("watch"), 0, Qt::CaseInsensitive);
    if (second >= 0) text.setColor(int(second), 5, Theme::accent);
    text.setLineBreak(AttributedText::LineBreak::truncateTail);
    return text;
}

AttributedLabel* wordmark(double size) {
    auto* label = new AttributedLabel(wordmarkText(size));
    label->adjustSize();
    return label;
}

}  // namespace gw::BrandUI
