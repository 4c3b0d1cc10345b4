#include "ui/kit/PaneHeader.h"

#include "ui/kit/Fonts.h"
#include "ui/kit/Theme.h"

namespace gw::PaneHeader {

AttributedLabel* title(const QString& text, bool centered) {
    AttributedText styled(text, Fonts::system(30, QFont::Bold), Theme::ink, -1.05);
    styled.setAlignment(centered ? Qt::AlignHCenter : Qt::AlignLeft);
    styled.setLineBreak(AttributedText::LineBreak::wordWrap);
    auto* label = new AttributedLabel(styled);
    label->setPreferredMaxWidth(560);
    label->setObjectName(QString::fromLatin1(navigationTargetName));
    return label;
}

QVBoxLayout* header(const QString& titleText, const std::optional<QString>& subtitle) {
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(title(titleText, false), 0, Qt::AlignLeft);
    if (subtitle) {
        AttributedText styled(*subtitle, Fonts::system(13), Theme::inkSoft);
        styled.setLineBreak(AttributedText::LineBreak::wordWrap);
        auto* label = new AttributedLabel(styled);
        label->setPreferredMaxWidth(500);
        column->addWidget(label, 0, Qt::AlignLeft);
    }
    return column;
}

}  // namespace gw::PaneHeader
