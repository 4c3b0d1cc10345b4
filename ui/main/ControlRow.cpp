#include "ui/main/ControlRow.h"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/kit/AttributedLabel.h"
#include "ui/kit/CleanDropdown.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/PaneLabels.h"
#include "ui/kit/Theme.h"

namespace gw {

AttributedLabel* settingsLabel(const QString& value, double size, DynamicColor color, QFont::Weight weight) {
    AttributedLabel* label = wrappingLabel(value, size, color, 560, weight);
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    policy.setHorizontalStretch(1);
    label->setSizePolicy(policy);
    return label;
}

ControlRow::ControlRow(const QString& title, const std::optional<QString>& subtitle, QWidget* control, QWidget* parent)
    : QWidget(parent), title_(title), control_(control) {
    auto* row = new QHBoxLayout(this);
    layout_ = row;
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(16);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    // Stretches above and below centre the texts beside a taller control. Aligning the layout itself
    // would cap its height at the size hint, measured at the labels' widest, and clip wrapped lines.
    texts->addStretch(1);
    titleLabel_ = settingsLabel(title, 13, Theme::ink, QFont::DemiBold);
    texts->addWidget(titleLabel_);
    if (subtitle) {
        subtitleLabel_ = settingsLabel(*subtitle, 11.5, Theme::inkMute);
        texts->addWidget(subtitleLabel_);
    }
    noteLabel_ = settingsLabel(QString(), 11.5, Theme::inkSoft);
    noteLabel_->hide();
    texts->addWidget(noteLabel_);
    texts->addStretch(1);
    row->addLayout(texts, 1);
    nameControl(title);
    control_->setSizePolicy(QSizePolicy::Fixed, control_->sizePolicy().verticalPolicy());
    if (auto* dropdown = qobject_cast<CleanDropdown*>(control_)) {
        dropdown->setFixedWidth(dropdownWidth);
        dropdown->setFixedHeight(int(CleanDropdown::defaultHeight));
        // Items arrive and change after the row is made (installed browsers, languages).
        QAbstractItemModel* items = dropdown->popup()->model();
        const auto refit = [this] { reflow(width()); };
        connect(items, &QAbstractItemModel::rowsInserted, this, refit);
        connect(items, &QAbstractItemModel::rowsRemoved, this, refit);
        connect(items, &QAbstractItemModel::modelReset, this, refit);
        connect(items, &QAbstractItemModel::dataChanged, this, refit);
        connect(dropdown->popup(), &QComboBox::currentIndexChanged, this, refit);
        // The row takes the width it is given and fits the dropdown to it; the dropdown's fixed
        // width must not in turn hold the row wider than that.
        QSizePolicy policy = sizePolicy();
        policy.setHorizontalPolicy(QSizePolicy::Ignored);
        setSizePolicy(policy);
    }
    row->addWidget(control_, 0, Qt::AlignVCenter | Qt::AlignRight);
    setMinimumHeight(40);
}

void ControlRow::setTitle(const QString& title) {
    if (title == title_) return;
    title_ = title;
    AttributedText styled(title, Fonts::system(13, QFont::DemiBold), Theme::ink);
    styled.setLineBreak(AttributedText::LineBreak::wordWrap);
    titleLabel_->setText(styled);
    nameControl(title);
}

void ControlRow::nameControl(const QString& title) {
    // A value shown as text reads as itself, with the row's title to say what it is.
    if (qobject_cast<AttributedLabel*>(control_) != nullptr) {
        control_->setAccessibleDescription(title);
        return;
    }
    control_->setAccessibleName(title);
    if (auto* dropdown = qobject_cast<CleanDropdown*>(control_)) dropdown->setLabel(title);
}

void ControlRow::applyEnablement() {
    const bool enabled = disabledReason.isEmpty() && isControlEnabled;
    if (auto* dropdown = qobject_cast<CleanDropdown*>(control_))
        dropdown->popup()->setEnabled(enabled);
    else
        control_->setEnabled(enabled);
    if (noteLabel_->plainText() != disabledReason) {
        AttributedText styled(disabledReason, Fonts::system(11.5), Theme::inkSoft);
        styled.setLineBreak(AttributedText::LineBreak::wordWrap);
        noteLabel_->setText(styled);
    }
    noteLabel_->setVisible(!disabledReason.isEmpty());
}

namespace {

// The narrowest the texts beside a control may be: room for the title's longest word and then some.
constexpr int readableTextWidth = 170;

}  // namespace

bool ControlRow::isStacked() const { return layout_->direction() == QBoxLayout::TopToBottom; }

int ControlRow::wantedControlWidth() const {
    auto* dropdown = qobject_cast<CleanDropdown*>(control_);
    if (dropdown == nullptr) return control_->sizeHint().width();
    // The usual width, wider when an item would not show in full (a long browser name in a wide font).
    return std::clamp(dropdown->fittingWidth(), dropdownWidth, dropdownWidestWidth);
}

void ControlRow::reflow(int width) {
    const int control = wantedControlWidth();
    const bool stack = width > 0 && width < control + 16 + readableTextWidth;
    // Under the texts a dropdown may take the whole row, never more; a text longer than its line
    // wraps, and the dropdown grows to hold it.
    if (auto* dropdown = qobject_cast<CleanDropdown*>(control_)) {
        const int fitted = stack && width > 0 ? std::min(control, width) : control;
        dropdown->setFixedWidth(fitted);
        dropdown->fitHeight(fitted);
    }
    if (stack == isStacked()) return;
    layout_->setDirection(stack ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    layout_->setSpacing(stack ? 8 : 16);
    layout_->setAlignment(control_, stack ? Qt::AlignLeft : Qt::AlignVCenter | Qt::AlignRight);
}

void ControlRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    reflow(width());
}

bool ControlRow::controlEnabled() const {
    if (auto* dropdown = qobject_cast<CleanDropdown*>(control_)) return dropdown->popup()->isEnabled();
    return control_->isEnabled();
}

}  // namespace gw
