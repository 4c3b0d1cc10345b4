#include "ui/kit/AttributedLabel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/kit/AccessibilityHidden.h"
#include "ui/kit/Appearance.h"
#include "ui/kit/Fonts.h"

namespace gw {

namespace {

constexpr double unlimitedWidth = 1.0e6;
const QChar ellipsis(0x2026);

// The text as the layout sees it: hard line breaks as line separators.
QString layoutString(const QString& text) {
    QString result = text;
    for (QChar& c : result) {
        if (c == QLatin1Char('\n') || c == QChar(0x2029)) c = QChar::LineSeparator;
    }
    return result;
}

QList<QTextLayout::FormatRange> formats(const AttributedText& text, int from, int to, AppearanceKind kind,
                                        int shift = 0) {
    QList<QTextLayout::FormatRange> result;
    for (const AttributedText::Run& run : text.runs()) {
        const int start = std::max(run.start, from);
        const int end = std::min(run.start + run.length, to);
        if (start >= end) continue;
        QTextLayout::FormatRange range;
        range.start = start - from + shift;
        range.length = end - start;
        range.format.setFont(run.drawingFont());
        range.format.setForeground(run.color.resolved(kind));
        result.append(range);
    }
    return result;
}

QFont baseFont(const AttributedText& text) {
    const AttributedText::Run* run = text.runAt(0);
    return run ? run->drawingFont() : Fonts::system(13);
}

QTextOption::WrapMode wrapMode(const AttributedText& text) {
    return text.lineBreak() == AttributedText::LineBreak::characterWrap ? QTextOption::WrapAnywhere
                                                                         : QTextOption::WrapAtWordBoundaryOrAnywhere;
}

int limitFor(const AttributedText& text, int maxLines) {
    if (maxLines > 0) return maxLines;
    return text.lineBreak() == AttributedText::LineBreak::truncateTail ? 1 : 0;
}

// One laid-out block: the wrapped lines, and for the last allowed line, when text is left over,
// a replacement line ending in an ellipsis.
struct Block {
    QTextLayout* layout = nullptr;  // the kept layout, or `made`
    std::unique_ptr<QTextLayout> made;
    int visibleLines = 0;
    std::unique_ptr<QTextLayout> elided;  // replaces the last visible line
    double height = 0;
    QString visible;
};

// The text shaped, ready for its lines to be laid out in any width. It keeps what it has shaped
// across layouts, so laying it out again in another width shapes nothing again.
std::unique_ptr<QTextLayout> shape(const AttributedText& text, AppearanceKind kind) {
    const QString content = layoutString(text.plainText());
    auto layout = std::make_unique<QTextLayout>(content, baseFont(text));
    layout->setFormats(formats(text, 0, int(content.size()), kind));
    QTextOption option(text.alignment());
    option.setWrapMode(wrapMode(text));
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    return layout;
}

// What a caller needs of a block: its height and lines only, or also what a cut last line shows.
enum class Needs { height, everything };

// Lays the text out in `width`: in `shaped` (the text's own kept layout) when given, otherwise in a
// layout made for the purpose.
Block lay(const AttributedText& text, double width, int maxLines, AppearanceKind kind, QTextLayout* shaped = nullptr,
          Needs needs = Needs::everything) {
    Block block;
    const QString content = layoutString(text.plainText());
    const int limit = limitFor(text, maxLines);
    width = std::max(width, 1.0);

    if (shaped != nullptr) {
        block.layout = shaped;
    } else {
        block.made = shape(text, kind);
        block.layout = block.made.get();
    }

    double y = 0;
    block.layout->beginLayout();
    while (true) {
        QTextLine line = block.layout->createLine();
        if (!line.isValid()) break;
        if (limit > 0 && block.visibleLines == limit) {
            // Text is left over: the last allowed line is redone with an ellipsis.
            break;
        }
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
        ++block.visibleLines;
    }
    block.layout->endLayout();
    block.height = y;
    if (needs == Needs::height) return block;

    const int lines = block.layout->lineCount();
    bool overflow = limit > 0 && lines > block.visibleLines;
    if (!overflow && limit > 0 && block.visibleLines > 0) {
        // A single unwrapped line wider than the width (no break opportunity) also overflows.
        const QTextLine last = block.layout->lineAt(block.visibleLines - 1);
        overflow = last.naturalTextWidth() > width + 0.01 && text.lineBreak() == AttributedText::LineBreak::truncateTail;
    }
    if (block.visibleLines == 0) return block;

    if (!overflow) {
        const QTextLine last = block.layout->lineAt(block.visibleLines - 1);
        block.visible = text.plainText().left(last.textStart() + last.textLength());
        return block;
    }

    // The remainder from the last visible line on, on one line, cut so that "…" fits.
    const QTextLine last = block.layout->lineAt(block.visibleLines - 1);
    const int from = last.textStart();
    QString remainder = content.mid(from);
    for (QChar& c : remainder) {
        if (c == QChar::LineSeparator) c = QLatin1Char(' ');
    }
    QTextLayout measure(remainder, baseFont(text));
    measure.setFormats(formats(text, from, int(content.size()), kind));
    QTextOption single(text.alignment());
    single.setWrapMode(QTextOption::NoWrap);
    measure.setTextOption(single);
    measure.beginLayout();
    QTextLine whole = measure.createLine();
    whole.setLineWidth(unlimitedWidth);
    measure.endLayout();

    const AttributedText::Run* tailRun = text.runAt(std::max(0, int(content.size()) - 1));
    const QFont ellipsisFont = tailRun ? tailRun->drawingFont() : baseFont(text);
    const double ellipsisWidth = QFontMetricsF(ellipsisFont).horizontalAdvance(ellipsis);
    int cut = whole.xToCursor(std::max(0.0, width - ellipsisWidth), QTextLine::CursorBetweenCharacters);
    cut = std::clamp(cut, 0, int(remainder.size()));
    // Step back over grapheme parts the cursor might split and over trailing spaces.
    while (cut > 0 && (measure.isValidCursorPosition(cut) == false)) --cut;
    while (cut > 0 && remainder.at(cut - 1).isSpace()) --cut;
    if (cut > 0 && whole.cursorToX(cut) > width - ellipsisWidth) {
        cut = measure.previousCursorPosition(cut);
    }

    const QString shown = remainder.left(cut) + ellipsis;
    block.elided = std::make_unique<QTextLayout>(shown, baseFont(text));
    QList<QTextLayout::FormatRange> shownFormats = formats(text, from, from + cut, kind);
    QTextLayout::FormatRange tail;
    tail.start = cut;
    tail.length = 1;
    tail.format.setFont(ellipsisFont);
    tail.format.setForeground(tailRun ? tailRun->color.resolved(kind) : QColor(Qt::black));
    shownFormats.append(tail);
    block.elided->setFormats(shownFormats);
    block.elided->setTextOption(single);
    block.elided->beginLayout();
    QTextLine elidedLine = block.elided->createLine();
    elidedLine.setLineWidth(width);
    elidedLine.setPosition(last.position());
    block.elided->endLayout();

    block.visible = text.plainText().left(from) + text.plainText().mid(from, cut) + ellipsis;
    return block;
}

// Screen readers read the label as static text (or a heading) with its plain text.
// The interface is made the first time anything asks (a screen reader, or the label's own first
// text while one listens), which can be before the label is hidden from assistive technology: it
// asks again each time, so a decorative label hidden later still reads as nothing.
class AttributedLabelAccessible : public QAccessibleWidget {
public:
    explicit AttributedLabelAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::StaticText) {}
    QAccessible::Role role() const override {
        if (AccessibilityHidden::isHidden(widget())) return QAccessible::Client;
        return static_cast<AttributedLabel*>(widget())->isHeading() ? QAccessible::Heading : QAccessible::StaticText;
    }
    QString text(QAccessible::Text kind) const override {
        if (AccessibilityHidden::isHidden(widget())) return {};
        if (kind == QAccessible::Name) {
            const QString explicitName = widget()->accessibleName();
            return explicitName.isEmpty() ? static_cast<AttributedLabel*>(widget())->plainText() : explicitName;
        }
        return QAccessibleWidget::text(kind);
    }
    // A label with nothing to say (an empty status line) is nothing to a screen reader.
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (text(QAccessible::Name).isEmpty()) state.invisible = true;
        return state;
    }
};

QAccessibleInterface* accessibleFactory(const QString& className, QObject* object) {
    // A widget hidden from assistive technology reads as the hidden element instead.
    if (className == QLatin1String("gw::AttributedLabel") && object && object->isWidgetType() &&
        !AccessibilityHidden::isHidden(object))
        return new AttributedLabelAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

void installAccessibleFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace

double TextBlock::height(const AttributedText& text, double width, int maxLines) {
    if (text.isEmpty()) return 0;
    return lay(text, width, maxLines, AppearanceKind::light, nullptr, Needs::height).height;
}

namespace {

double widestLine(const Block& block) {
    double widest = 0;
    for (int i = 0; i < block.visibleLines; ++i) widest = std::max(widest, block.layout->lineAt(i).naturalTextWidth());
    return widest;
}

double drawBlock(QPainter& painter, const Block& block, QPointF origin) {
    const int plain = block.elided ? block.visibleLines - 1 : block.visibleLines;
    for (int i = 0; i < plain; ++i) block.layout->lineAt(i).draw(&painter, origin);
    if (block.elided) block.elided->lineAt(0).draw(&painter, origin);
    return block.height;
}

}  // namespace

double TextBlock::naturalWidth(const AttributedText& text) {
    if (text.isEmpty()) return 0;
    return widestLine(lay(text, unlimitedWidth, 0, AppearanceKind::light, nullptr, Needs::height));
}

int TextBlock::lineCount(const AttributedText& text, double width) {
    if (text.isEmpty()) return 0;
    AttributedText unlimited = text;
    if (unlimited.lineBreak() == AttributedText::LineBreak::truncateTail)
        unlimited.setLineBreak(AttributedText::LineBreak::wordWrap);
    return lay(unlimited, width, 0, AppearanceKind::light).visibleLines;
}

double TextBlock::draw(QPainter& painter, const AttributedText& text, QPointF origin, double width, int maxLines) {
    if (text.isEmpty()) return 0;
    return drawBlock(painter, lay(text, width, maxLines, Appearance::shared().current()), origin);
}

QString TextBlock::visibleText(const AttributedText& text, double width, int maxLines) {
    if (text.isEmpty()) return {};
    return lay(text, width, maxLines, AppearanceKind::light).visible;
}

AttributedLabel::AttributedLabel(QWidget* parent) : QWidget(parent) {
    installAccessibleFactory();
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

AttributedLabel::AttributedLabel(const AttributedText& text, QWidget* parent) : AttributedLabel(parent) {
    setText(text);
}

AttributedLabel::~AttributedLabel() = default;

void AttributedLabel::forgetMeasures() {
    naturalWidth_.reset();
    heights_.fill(HeightAt{});
    nextHeight_ = 0;
    shaped_.reset();
}

QTextLayout* AttributedLabel::shaped() const {
    const AppearanceKind kind = Appearance::shared().current();
    if (!shaped_ || shapedKind_ != kind) {
        shaped_ = shape(text_, kind);
        shapedKind_ = kind;
    }
    return shaped_.get();
}

void AttributedLabel::setText(const AttributedText& text) {
    text_ = text;
    forgetMeasures();
    if (const AttributedText::Run* run = text_.runAt(0)) setFont(run->drawingFont());
    updateGeometry();
    update();
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void AttributedLabel::setMaxLines(int lines) {
    maxLines_ = std::max(0, lines);
    forgetMeasures();
    updateGeometry();
    update();
}

void AttributedLabel::setHeading(bool heading) { heading_ = heading; }

void AttributedLabel::setPreferredMaxWidth(double width) {
    preferredMaxWidth_ = std::max(0.0, width);
    updateGeometry();
}

int AttributedLabel::effectiveMaxLines() const { return limitFor(text_, maxLines_); }

int AttributedLabel::heightForWidth(int width) const {
    for (const HeightAt& kept : heights_) {
        if (kept.width == width) return kept.height;
    }
    const int height =
        text_.isEmpty() ? 0 : int(std::ceil(lay(text_, width, effectiveMaxLines(), Appearance::shared().current(), shaped(), Needs::height).height));
    heights_[nextHeight_] = HeightAt{width, height};
    nextHeight_ = (nextHeight_ + 1) % heights_.size();
    return height;
}

QSize AttributedLabel::sizeHint() const {
    if (!naturalWidth_) {
        naturalWidth_ =
            text_.isEmpty() ? 0.0 : std::ceil(widestLine(lay(text_, unlimitedWidth, 0, Appearance::shared().current(), shaped(), Needs::height)));
    }
    double width = *naturalWidth_;
    if (preferredMaxWidth_ > 0) width = std::min(width, preferredMaxWidth_);
    return QSize(int(width), heightForWidth(int(width)));
}

QSize AttributedLabel::minimumSizeHint() const {
    if (effectiveMaxLines() == 1) return QSize(0, heightForWidth(1));
    return QSize(0, 0);
}

void AttributedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (text_.isEmpty()) return;
    drawBlock(painter, lay(text_, width(), effectiveMaxLines(), Appearance::shared().current(), shaped()), QPointF(0, 0));
}

void AttributedLabel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A hidden label keeps its measures but not its shaped text.
    shaped_.reset();
}

}  // namespace gw
