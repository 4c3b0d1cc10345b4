#include "ui/main/MainWindowViews.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ui/kit/AccessibilityHidden.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/BrandMark.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/OverlayScroller.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"
#include "ui/main/MainSection.h"
#include "ui/menubar/StatusIcon.h"

namespace gw {

namespace {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// A clickable row is one button to assistive technology: its name says what it shows and where it
// leads, and its press action clicks it.
class ClickableRowAccessible final : public QAccessibleWidget {
public:
    explicit ClickableRowAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Button) {}

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        names.prepend(pressAction());
        return names;
    }

    void doAction(const QString& name) override {
        if (name == pressAction()) {
            if (widget()->isEnabled()) static_cast<ClickableRow*>(widget())->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

    // The name covers what the row shows: the labels inside are not read again.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
};

QAccessibleInterface* clickableRowFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("gw::ClickableRow") && object && object->isWidgetType() &&
        !AccessibilityHidden::isHidden(object))
        return new ClickableRowAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

QColor alpha(DynamicColor color, double value) {
    QColor resolved = color.color();
    resolved.setAlphaF(float(value));
    return resolved;
}

// A transparent container the scroll area shows without a background of its own.
class ClearView final : public QWidget {
public:
    explicit ClearView(QWidget* parent = nullptr) : QWidget(parent) { setAutoFillBackground(false); }
};

}  // namespace

// MARK: SidebarRow

SidebarRow::SidebarRow(MainSection section, QWidget* parent)
    : SelectableRowView(parent), section_(section), titleColor_(Theme::inkSoft), iconColor_(Theme::inkSoft) {
    titleLabel_ = new AttributedLabel(this);
    titleLabel_->setMaxLines(1);
    titleLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(title());
    setFixedHeight(36);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    restyle();
}

QString SidebarRow::title() const {
    return qt(mainSectionTitle(section_));
}

QSize SidebarRow::sizeHint() const {
    return {182, 36};
}

void SidebarRow::restyle() {
    const DynamicColor base = isActivationDimmed && !isSelectedRow ? Theme::inkMute : Theme::inkSoft;
    iconColor_ = isSelectedRow ? Theme::accent : base;
    titleColor_ = isSelectedRow ? Theme::accent : base;
    semibold_ = isSelectedRow;
    AttributedText text(title(), Fonts::system(13.5, semibold_ ? QFont::DemiBold : QFont::Normal), titleColor_);
    text.setLineBreak(AttributedText::LineBreak::truncateTail);
    titleLabel_->setText(text);
    // Icon 14 in, 22 wide; the title 12 after it, at most 14 from the trailing edge.
    const int titleLeft = 14 + 22 + 12;
    const int titleHeight = titleLabel_->sizeHint().height();
    titleLabel_->setGeometry(titleLeft, (36 - titleHeight) / 2, std::max(0, width() - titleLeft - 14), titleHeight);
    selectionChanged();
    update();
}

void SidebarRow::activate() {
    if (onClick) onClick(section_);
}

void SidebarRow::move(int step) {
    if (onMove) onMove(section_, step);
}

void SidebarRow::changeEvent(QEvent* event) {
    SelectableRowView::changeEvent(event);
}

void SidebarRow::paintEvent(QPaintEvent*) {
    // Keep the title placed for the current width.
    const int titleLeft = 14 + 22 + 12;
    const int titleHeight = titleLabel_->sizeHint().height();
    const QRect titleFrame(titleLeft, (height() - titleHeight) / 2, std::max(0, width() - titleLeft - 14), titleHeight);
    if (titleLabel_->geometry() != titleFrame) titleLabel_->setGeometry(titleFrame);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isSelectedRow) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(alpha(Theme::accent, 0.13));
        painter.drawRoundedRect(QRectF(rect()), 7, 7);
    }
    const double ratio = devicePixelRatioF();
    const QPixmap icon = Symbols::pixmap(MainSections::symbol(section_), 16, SymbolWeight::medium, iconColor_.color(), ratio);
    if (!icon.isNull()) {
        const double side = icon.width() / icon.devicePixelRatio();
        painter.drawPixmap(QPointF(14 + (22 - side) / 2, (height() - side) / 2), icon);
    }
    drawFocusRing(painter, 7);
}

// MARK: ClickableRow

ClickableRow::ClickableRow(QWidget* content, std::function<void()> onClick, QWidget* parent)
    : QWidget(parent), onClick_(std::move(onClick)) {
    static const bool accessible = [] {
        QAccessible::installFactory(clickableRowFactory);
        return true;
    }();
    (void)accessible;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setSpacing(0);
    layout->addWidget(content);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void ClickableRow::click() {
    if (onClick_) onClick_();
}

void ClickableRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hovering_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::groundSunken.color());
        painter.drawRoundedRect(QRectF(rect()), 7, 7);
    }
    if (showsFocusRing_ && hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Theme::accent.color(), 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
}

void ClickableRow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        showsFocusRing_ = false;
        update();
        click();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ClickableRow::keyPressEvent(QKeyEvent* event) {
    if (!showsFocusRing_) {
        showsFocusRing_ = true;
        update();
    }
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter: click(); return;
    default: QWidget::keyPressEvent(event);
    }
}

void ClickableRow::focusInEvent(QFocusEvent* event) {
    showsFocusRing_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason ||
                      event->reason() == Qt::ShortcutFocusReason;
    update();
    QWidget::focusInEvent(event);
}

void ClickableRow::focusOutEvent(QFocusEvent* event) {
    update();
    QWidget::focusOutEvent(event);
}

void ClickableRow::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QWidget::enterEvent(event);
}

void ClickableRow::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QWidget::leaveEvent(event);
}

QMenu* ClickableRow::makeContextMenu() {
    if (contextActions.empty()) return nullptr;
    auto* menu = new QMenu(this);
    for (const auto& [title, action] : contextActions) {
        QAction* item = menu->addAction(title);
        connect(item, &QAction::triggered, this, [action] {
            if (action) action();
        });
    }
    return menu;
}

void ClickableRow::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = makeContextMenu();
    if (menu == nullptr) {
        QWidget::contextMenuEvent(event);
        return;
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// MARK: StateDotView

StateDotView::StateDotView(DynamicColor color, QWidget* parent) : QWidget(parent), color_(color) {
    // Decoration: the text beside it says the same in words.
    AccessibilityHidden::hide(this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(8, 14);
}

void StateDotView::setColor(DynamicColor color) {
    color_ = color;
    update();
}

void StateDotView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_.color());
    const double x = layoutDirection() == Qt::RightToLeft ? width() - 8 : 0;
    painter.drawEllipse(QRectF(x, (height() - 8) / 2.0, 8, 8));
}

// MARK: TextLink

TextLink::TextLink(const QString& title, QWidget* parent) : QAbstractButton(parent) {
    setText(title);
    setAccessibleName(title);
    setFont(Fonts::system(13));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize TextLink::sizeHint() const {
    const QFontMetricsF metrics(font());
    return {int(std::ceil(metrics.horizontalAdvance(text()))) + 4, int(std::ceil(metrics.height())) + 4};
}

QSize TextLink::minimumSizeHint() const {
    return {std::min(sizeHint().width(), 40), sizeHint().height()};
}

void TextLink::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    QColor color = Theme::accent.color();
    if (!isEnabled()) color.setAlphaF(0.5f);
    if (isDown()) color = color.darker(130);
    painter.setPen(color);
    const QFontMetricsF metrics(font());
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    const Qt::Alignment align = (layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
    painter.drawText(box, align, metrics.elidedText(text(), Qt::ElideRight, box.width()));
    if (hasFocus() && focusRing_) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(alpha(Theme::accent, 0.5), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
    }
}

void TextLink::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
}

void TextLink::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
}

void TextLink::focusInEvent(QFocusEvent* event) {
    focusRing_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

void TextLink::focusOutEvent(QFocusEvent* event) {
    focusRing_ = false;
    QAbstractButton::focusOutEvent(event);
}

// MARK: WrappingLinkButton

WrappingLinkButton::WrappingLinkButton(double maxWidth, QWidget* parent) : QAbstractButton(parent), maxWidth_(maxWidth) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrappingLinkButton::setTitle(const QString& title) {
    setText(title);
    setAccessibleName(title);
    updateGeometry();
    update();
}

AttributedText WrappingLinkButton::styled() const {
    QFont font = Fonts::system(11);
    font.setUnderline(true);
    AttributedText result(text(), font, Theme::accent);
    result.setLineBreak(AttributedText::LineBreak::wordWrap);
    return result;
}

int WrappingLinkButton::heightForWidth(int width) const {
    return int(std::ceil(TextBlock::height(styled(), std::max(1, width), 0)));
}

QSize WrappingLinkButton::sizeHint() const {
    const double natural = std::min(maxWidth_, std::ceil(TextBlock::naturalWidth(styled())) + 1);
    return {int(natural), heightForWidth(int(natural))};
}

QSize WrappingLinkButton::minimumSizeHint() const {
    return {std::min(40, sizeHint().width()), sizeHint().height()};
}

void WrappingLinkButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    TextBlock::draw(painter, styled(), QPointF(0, 0), width(), 0);
    if (hasFocus()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(alpha(Theme::accent, 0.5), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 3, 3);
    }
}

// MARK: PictureView

PictureView::PictureView(QImage image, QWidget* parent) : QWidget(parent), image_(std::move(image)) {
    // The brand mark and the application's icon are decoration beside their names.
    AccessibilityHidden::hide(this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize PictureView::sizeHint() const {
    if (image_.isNull()) return {0, 0};
    const double ratio = image_.devicePixelRatio() > 0 ? image_.devicePixelRatio() : 1.0;
    return {int(std::ceil(image_.width() / ratio)), int(std::ceil(image_.height() / ratio))};
}

void PictureView::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSize size = sizeHint();
    const QRectF target((width() - size.width()) / 2.0, (height() - size.height()) / 2.0, size.width(), size.height());
    painter.drawImage(target, image_);
}

// MARK: Brand

QImage brandGradientMark(double height, double pixelRatio) {
    QImage icon = StatusIcon::image(StatusIcon::Variant::checking, false, height, pixelRatio);
    if (icon.isNull()) return icon;
    QImage result(icon.size(), QImage::Format_ARGB32_Premultiplied);
    result.setDevicePixelRatio(icon.devicePixelRatio());
    result.fill(Qt::transparent);
    QPainter painter(&result);
    const QRectF area(QPointF(0, 0), QSizeF(icon.size()) / icon.devicePixelRatio());
    painter.drawImage(area, icon);
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    QLinearGradient gradient(area.topLeft(), area.bottomLeft());
    gradient.setColorAt(0, BrandMark::top.color());
    gradient.setColorAt(1, BrandMark::bottom.color());
    painter.fillRect(area, gradient);
    painter.end();
    return result;
}

QImage brandImage(double height, double pixelRatio) {
    if (std::optional<QImage> mark = BrandMark::mark(height, pixelRatio)) return *mark;
    return brandGradientMark(height, pixelRatio);
}

// MARK: Labels

namespace {

// A label that wraps at most at its preferred width: a layout that measures it at a larger width
// (an aligned item is measured at its column's width, then placed at its own) gets the height
// of the width it will really have. A layout that stretches it wider still sees it wrap at the
// preferred width, so the lines drawn are the lines measured and no blank line is left under them.
class WrappingLabel final : public AttributedLabel {
public:
    using AttributedLabel::AttributedLabel;
    int heightForWidth(int width) const override { return AttributedLabel::heightForWidth(wrapWidth(width)); }

protected:
    void paintEvent(QPaintEvent* event) override {
        const int wrap = wrapWidth(width());
        if (wrap >= width()) {
            AttributedLabel::paintEvent(event);
            return;
        }
        // The wrapped block keeps the text's own alignment within the wider frame.
        const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), text().alignment());
        double x = 0;
        if (align & Qt::AlignHCenter) x = (width() - wrap) / 2.0;
        else if (align & Qt::AlignRight) x = width() - wrap;
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        const bool oneLine = maxLines() == 0 && text().lineBreak() == AttributedText::LineBreak::truncateTail;
        TextBlock::draw(painter, text(), QPointF(x, 0), wrap, oneLine ? 1 : maxLines());
    }

private:
    int wrapWidth(int width) const {
        const double cap = preferredMaxWidth();
        return cap > 0 ? std::min(width, int(std::ceil(cap))) : width;
    }
};

// A wrapping label asks its layout for the height of its actual width and is never squeezed
// below it.
AttributedLabel* wrapping(const AttributedText& styled, double maxWidth) {
    auto* label = new WrappingLabel(styled);
    label->setPreferredMaxWidth(maxWidth);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    return label;
}

}  // namespace

void makeWrapping(AttributedLabel* label) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
}

AttributedLabel* wrappingLabel(const QString& text, double size, DynamicColor color, double maxWidth,
                               QFont::Weight weight) {
    AttributedText styled(text, Fonts::system(size, weight), color);
    styled.setLineBreak(AttributedText::LineBreak::wordWrap);
    return wrapping(styled, maxWidth);
}

AttributedLabel* lineLabel(const QString& text, double size, DynamicColor color, QFont::Weight weight) {
    AttributedText styled(text, Fonts::system(size, weight), color);
    styled.setLineBreak(AttributedText::LineBreak::truncateTail);
    auto* label = new AttributedLabel(styled);
    label->setMaxLines(1);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return label;
}

AttributedLabel* eyebrowLabel(const QString& text) {
    auto* label = new AttributedLabel(Theme::eyebrow(text, Qt::AlignLeft));
    label->setMaxLines(1);
    return label;
}

AttributedLabel* centeredBody(const QString& text, double size, DynamicColor color, double maxWidth) {
    AttributedText styled(text, Fonts::system(size), color);
    styled.setAlignment(Qt::AlignHCenter);
    styled.setLineBreak(AttributedText::LineBreak::wordWrap);
    return wrapping(styled, maxWidth);
}

QLayout* centeredRow(QWidget* label, double maxWidth) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    label->setMaximumWidth(int(std::ceil(maxWidth)));
    row->addStretch(1);
    row->addWidget(label, 1000);
    row->addStretch(1);
    return row;
}

QLayout* pinnedToTop(QLayoutItem* item) {
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addItem(item);
    column->addStretch(1);
    return column;
}

void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        } else if (QLayout* child = item->layout()) {
            clearLayout(child);
        }
        delete item;
    }
}

void addSpace(QBoxLayout* layout, int pixels) {
    layout->addSpacing(pixels);
}

// MARK: Scrolling column

bool ScrollingColumn::setColumnWidth(double value) {
    if (std::abs(value - width) < 0.5) return false;
    width = value;
    column->setMaximumWidth(int(std::lround(value)));
    return true;
}

bool ScrollingColumn::fitToPane(double paneWidth, bool& isWide) {
    setColumnWidth(columnWidthFor(paneWidth));
    const bool wide = paneWidth >= wideLayoutWidth;
    if (wide == isWide) return false;
    isWide = wide;
    return true;
}

void ScrollingColumn::addTwoColumns(QVBoxLayout* left, QVBoxLayout* right) {
    auto* row = new QWidget;
    auto* columns = new QHBoxLayout(row);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(24);
    left->setSpacing(16);
    left->addStretch(1);
    auto* rightView = new QWidget;
    rightView->setFixedWidth(300);
    rightView->setLayout(right);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(16);
    right->addStretch(1);
    columns->addLayout(left, 1);
    columns->addWidget(rightView, 0, Qt::AlignTop);
    stack->addWidget(row);
}

ScrollingColumn installScrollingStack(QWidget* view) {
    ScrollingColumn result;
    auto* outer = new QVBoxLayout(view);
    outer->setContentsMargins(0, 0, 0, 0);
    result.scroll = new QScrollArea(view);
    result.scroll->setFrameShape(QFrame::NoFrame);
    result.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    result.scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    result.scroll->setWidgetResizable(true);
    result.scroll->viewport()->setAutoFillBackground(false);
    result.scroll->setAutoFillBackground(false);
    outer->addWidget(result.scroll);

    result.document = new ClearView;
    auto* rows = new QVBoxLayout(result.document);
    rows->setContentsMargins(24, 24, 24, 24);
    rows->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    result.column = new ClearView;
    // Never squeezed below its content: the scroll area scrolls instead.
    result.column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    result.column->setMaximumWidth(560);
    row->addWidget(result.column, 1000);
    row->addStretch(1);
    rows->addLayout(row);
    rows->addStretch(1);
    result.stack = new QVBoxLayout(result.column);
    result.stack->setContentsMargins(0, 0, 0, 0);
    result.stack->setSpacing(16);
    result.scroll->setWidget(result.document);
    OverlayScroller::apply(result.scroll);
    // The scroll area fills its document; the pane's ground shows through.
    result.document->setAutoFillBackground(false);
    return result;
}

double columnWidthFor(double paneWidth) {
    if (paneWidth < wideLayoutWidth) return 560;
    return std::min(1100.0, paneWidth - 48);
}

}  // namespace gw
