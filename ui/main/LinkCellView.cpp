#include "ui/main/LinkCellView.h"

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QToolTip>
#include <QVBoxLayout>

#include "ui/kit/Fonts.h"
#include "ui/kit/IconWell.h"
#include "ui/kit/OutsideText.h"
#include "ui/kit/Theme.h"
#include "ui/main/ElidingLabel.h"

namespace gw {

LinkCellView::LinkCellView(QWidget* parent) : QWidget(parent) {
    setObjectName(QString::fromLatin1(reuseID));
    chip_ = new IconWell(this, QStringLiteral("checkmark.circle.fill"), Theme::verdictQuiet, 26, false, 11.7);
    domainLabel_ = new ElidingLabel(Fonts::system(13, QFont::DemiBold), Theme::ink, Qt::ElideRight);
    urlLabel_ = new ElidingLabel(Fonts::system(11), Theme::inkMute, Qt::ElideMiddle);

    // The two lines sit 3 above and 3 below the cell's middle.
    auto* lines = new QVBoxLayout;
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(6);
    lines->addStretch(1);
    lines->addWidget(domainLabel_);
    lines->addWidget(urlLabel_);
    lines->addStretch(1);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(12);
    row->addItem(chip_);
    row->addLayout(lines, 1);
}

LinkCellView::~LinkCellView() = default;

void LinkCellView::setDomain(const QString& domain) { domainLabel_->setText(OutsideText::visible(domain)); }

void LinkCellView::setLink(const QString& link) {
    urlLabel_->setText(OutsideText::visible(link));
    toolTipText_ = OutsideText::visible(link);
}

void LinkCellView::setVerdict(const QString& symbol, DynamicColor tint) { chip_->set(symbol, tint); }

bool LinkCellView::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        if (toolTipText_.isEmpty()) QToolTip::hideText();
        else PlainToolTip::show(static_cast<QHelpEvent*>(event)->globalPos(), toolTipText_, this);
        return true;
    }
    return QWidget::event(event);
}

}  // namespace gw
