/*
 * Builds the parts settings tabs are put together from: an on/off switch that also answers
 * assistive technology, a row pairing texts with a control, a navigation row, and a card that
 * stacks rows under an optional header. The rows store no settings: a caller changes state such as
 * disabledReason or isSelectedRow, then calls applyEnablement() or restyle() to bring the view in
 * step, and a navigation row reports back through onClick and onMove. The remaining functions keep
 * no state between calls and turn browsers, translation files, versions and dates into the items
 * and captions to show.
 */
#include "ui/main/SettingsRows.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

#include "stores/Localization.h"
#include "ui/kit/AccessibilityHidden.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/CardSurface.h"
#include "ui/kit/CleanDropdown.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Formatters.h"
#include "ui/kit/HairlineRule.h"
#include "ui/kit/IconWell.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"
#include "ui/kit/WindowText.h"
#include "ui/main/MainWindowViews.h"

namespace gw {

namespace {

// The colour is resolved at the moment of the call, so call this while painting rather than
// keeping the result across a theme change. The given alpha replaces the colour's own; the two are
// not multiplied.
QColor withAlpha(DynamicColor color, double value) {
    QColor resolved = color.color();
    resolved.setAlphaF(float(value));
    return resolved;
}

}  // namespace

// MARK: ToggleSwitch

namespace {

// A switch reads as a check box that is on or off. Its toggle action flips it as a click does, so
// what a click applies applies the same way when assistive technology flips it.
class SwitchAccessible final : public QAccessibleWidget {
public:
    explicit SwitchAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::CheckBox) {}

    QAccessible::State state() const override {
        // The base class knows only the general widget states such as focus and enablement, so the
        // check state has to be added here from the button itself.
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = button()->isChecked();
        return state;
    }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        // Press goes in first and toggle after it, which leaves toggle at the head of the list as
        // the primary action.
        names.prepend(pressAction());
        names.prepend(toggleAction());
        return names;
    }

    void doAction(const QString& name) override {
        if (name == toggleAction() || name == pressAction()) {
            // click() emits clicked() as well as toggled(), as a mouse click does; setChecked()
            // would emit toggled() alone and pass by anything connected to clicked().
            if (button()->isEnabled()) button()->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    // The cast holds because switchFactory() builds this interface only for gw::ToggleSwitch,
    // which is a QAbstractButton.
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

// Qt offers objects to this factory by class name. Returning null passes the object on to other
// factories, which is what happens for other classes and for a switch marked as hidden from
// accessibility. The name must match the class's namespace and spelling exactly, so renaming
// ToggleSwitch means changing the string too.
QAccessibleInterface* switchFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("gw::ToggleSwitch") && object && object->isWidgetType() &&
        !AccessibilityHidden::isHidden(object))
        return new SwitchAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

}  // namespace

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
    // The static's initializer runs once, when the first switch is built, so the factory is
    // installed before a switch can be asked for its interface.
    static const bool accessible = [] {
        QAccessible::installFactory(switchFactory);
        return true;
    }();
    (void)accessible;
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // One pixel is left free around the track, and two more between track and knob. In a 40 by 24
    // widget the track is 38 by 22 at (1, 1), the radius 11 and the knob 18 across; its left edge
    // is at 3 when off and at 39 - 2 - 18 = 19 when on.
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double radius = track.height() / 2;
    QColor fill = Theme::accent.color();
    // The comma keeps both assignments under the if, so the accent fill of a switch that is on
    // keeps its own alpha.
    if (!isChecked()) fill = Theme::inkMute.color(), fill.setAlphaF(0.35f);
    // A disabled switch (a setting the organization pins) fades as a whole, knob included, so it
    // reads as locked on a dark card as well as on a light one.
    if (!isEnabled()) painter.setOpacity(disabledOpacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(track, radius, radius);
    const double knob = track.height() - 4;
    const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setBrush(QColor(Qt::white));
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    painter.setOpacity(1);
    if (focusRing_ && hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Theme::accent.color(), 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius, radius);
    }
}

void ToggleSwitch::focusInEvent(QFocusEvent* event) {
    // The ring is for keyboard users: focus that arrives by Tab or Shift+Tab shows it, while a
    // mouse click or a return to the window does not. The base handler then schedules the repaint.
    focusRing_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

void ToggleSwitch::focusOutEvent(QFocusEvent* event) {
    focusRing_ = false;
    QAbstractButton::focusOutEvent(event);
}

void ToggleSwitch::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    // paintEvent() looks up the theme colours and the enabled state afresh, so a repaint is enough
    // to follow either change.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange) update();
}

// MARK: ControlRow

AttributedLabel* settingsLabel(const QString& value, double size, DynamicColor color, QFont::Weight weight) {
    AttributedLabel* label = wrappingLabel(value, size, color, 560, weight);
    // Ignoring the width hint lets the label take whatever width the row has left instead of
    // forcing the row as wide as its unwrapped text. Height-for-width makes the layout ask again
    // how tall the text is at that width, so wrapped lines get their room.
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
    // The note starts empty and hidden, so it takes no space until applyEnablement() fills it with
    // the reason the control is disabled.
    noteLabel_ = settingsLabel(QString(), 11.5, Theme::inkSoft);
    noteLabel_->hide();
    texts->addWidget(noteLabel_);
    texts->addStretch(1);
    row->addLayout(texts, 1);
    control_->setAccessibleName(title);
    // Only the horizontal policy is fixed, so spare width goes to the texts; the control's own
    // vertical policy is kept.
    control_->setSizePolicy(QSizePolicy::Fixed, control_->sizePolicy().verticalPolicy());
    if (auto* dropdown = qobject_cast<CleanDropdown*>(control_)) {
        dropdown->setFixedWidth(200);
        dropdown->setFixedHeight(int(CleanDropdown::defaultHeight));
    }
    row->addWidget(control_, 0, Qt::AlignVCenter | Qt::AlignRight);
    setMinimumHeight(40);
}

void ControlRow::setTitle(const QString& title) {
    if (title == title_) return;
    title_ = title;
    // The new text replaces the old one together with its font, colour and line break, so all
    // three are given again; they must match what the constructor uses or the title would change
    // its look when renamed.
    AttributedText styled(title, Fonts::system(13, QFont::DemiBold), Theme::ink);
    styled.setLineBreak(AttributedText::LineBreak::wordWrap);
    titleLabel_->setText(styled);
    control_->setAccessibleName(title);
}

// Call this after changing disabledReason or isControlEnabled; the view does not follow them by
// itself. A non-empty reason disables the control and shows the reason under the texts, while
// isControlEnabled set to false with no reason disables it silently. For a drop-down it is the
// inner popup that is switched, and controlEnabled() reads the same place.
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

// The layout's direction is the only record of the current arrangement, so there is no separate
// flag to keep in step.
bool ControlRow::isStacked() const { return layout_->direction() == QBoxLayout::TopToBottom; }

// Puts the control under the texts when the row is too narrow for both. For a side-by-side row
// whose control asks for 200, the limit is 200 + 16 + 170 = 386, so a width of 385 stacks it. A
// width of 0 counts as side by side. This runs on every resize, so it returns early when the
// arrangement already fits and leaves the layout untouched.
void ControlRow::reflow(int width) {
    const int control = control_->sizeHint().width();
    const bool stack = width > 0 && width < control + layout_->spacing() + readableTextWidth;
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

// MARK: SettingsNavRow

SettingsNavRow::SettingsNavRow(const QString& tabID, const QString& title, const QString& symbol, QWidget* parent)
    : SelectableRowView(parent), tabID_(tabID), symbol_(symbol), titleColor_(Theme::ink), iconColor_(Theme::inkSoft) {
    titleLabel_ = new AttributedLabel(this);
    titleLabel_->setMaxLines(1);
    // Clicks on the title fall through to the row, which handles them for its whole area.
    titleLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    titleLabel_->setText(AttributedText(title, Fonts::system(13), Theme::ink));
    setAccessibleName(title);
    setFixedHeight(32);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // This must come after the title is set, because restyle() reads the text back from the label.
    restyle();
}

QString SettingsNavRow::title() const {
    return titleLabel_->plainText();
}

QSize SettingsNavRow::sizeHint() const {
    return {164, 32};
}

// Call this after changing isSelectedRow. The title is stored only in the label, so its text is
// read back and set again with the weight and colour of the new state.
void SettingsNavRow::restyle() {
    iconColor_ = isSelectedRow ? Theme::accent : Theme::inkSoft;
    titleColor_ = isSelectedRow ? Theme::accent : Theme::ink;
    semibold_ = isSelectedRow;
    AttributedText styled(title(), Fonts::system(13, semibold_ ? QFont::DemiBold : QFont::Normal), titleColor_);
    styled.setLineBreak(AttributedText::LineBreak::truncateTail);
    titleLabel_->setText(styled);
    selectionChanged();
    update();
}

// The row does not select itself: it only hands its tab's identifier to the owner, and does
// nothing when no callback is set.
void SettingsNavRow::activate() {
    if (onClick) onClick(tabID_);
}

void SettingsNavRow::move(int step) {
    if (onMove) onMove(tabID_, step);
}

void SettingsNavRow::changeEvent(QEvent* event) {
    SelectableRowView::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) update();
}

void SettingsNavRow::paintEvent(QPaintEvent*) {
    // The image 8 in and 17 wide; the title 12 after it, at least 8 before the trailing edge.
    const int titleLeft = 8 + 17 + 12;
    const int titleHeight = titleLabel_->sizeHint().height();
    // No layout manages the label, so it is placed here. In a row 164 wide the title gets 164 - 37
    // - 8 = 119; a row narrower than the margins gives a width of 0 rather than a negative one.
    const QRect titleFrame(titleLeft, (height() - titleHeight) / 2, std::max(0, width() - titleLeft - 8), titleHeight);
    if (titleLabel_->geometry() != titleFrame) titleLabel_->setGeometry(titleFrame);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isSelectedRow) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(Theme::accent, 0.13));
        painter.drawRoundedRect(QRectF(rect()), 7, 7);
    }
    const QPixmap icon = Symbols::pixmap(symbol_, 13, SymbolWeight::medium, iconColor_.color(), devicePixelRatioF());
    if (!icon.isNull()) {
        // The pixmap is measured in device pixels and has to be brought back to logical ones: 26
        // pixels at a ratio of 2 make a side of 13, drawn at x = 8 + (17 - 13) / 2 = 10. The width
        // also serves for the vertical centring, which takes the image as square.
        const double side = icon.width() / icon.devicePixelRatio();
        painter.drawPixmap(QPointF(8 + (17 - side) / 2, (height() - side) / 2), icon);
    }
    drawFocusRing(painter, 7);
}

// MARK: Cards

namespace {

// The card's header: a widget so the icon well (a decoration) has an owner that paints it.
class CardHeader final : public QWidget {
public:
    CardHeader(const QString& title, const std::optional<QString>& symbol, QWidget* accessory) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        if (symbol) {
            auto* well = new IconWell(this, *symbol, Theme::accent, 36, false, 16.2);
            row->addItem(well);
        }
        auto* label = new AttributedLabel(Theme::tightTitle(title, 21));
        label->setMaxLines(1);
        row->addWidget(label, 0, Qt::AlignVCenter);
        row->addStretch(1);
        if (accessory) row->addWidget(accessory, 0, Qt::AlignVCenter);
        // This equals the size of the icon well, so headers with and without a symbol are equally
        // tall.
        setFixedHeight(36);
    }
};

}  // namespace

// The header exists only with a title; without one, symbol and accessory are not used. Rules go
// under the header and between rows, never after the last: a titled card with three rows has
// three. Adding the rows to the card's layout makes them its children, so they are deleted with
// it.
CardSurface* settingsCard(const std::optional<QString>& title, const std::optional<QString>& symbol,
                          QWidget* accessory, const std::vector<QWidget*>& rows) {
    auto* card = new CardSurface(Theme::groundRaised, Theme::line, std::nullopt, 18, 14, true);
    QVBoxLayout* stack = card->content();
    stack->setSpacing(8);
    if (title) {
        stack->addWidget(new CardHeader(*title, symbol, accessory));
        stack->addItem(new HairlineRule(card));
    }
    bool first = true;
    for (QWidget* row : rows) {
        if (!first) stack->addItem(new HairlineRule(card));
        stack->addWidget(row);
        first = false;
    }
    return card;
}

// MARK: Browser drop-down

std::vector<BrowserPopupRows::Item> BrowserPopupRows::items(const std::vector<Interception::Browser>& browsers,
                                                            const std::optional<std::string>& selection) {
    if (browsers.empty())
        return {{text("No other browser found on this computer \u2014 install one, then pick it here"), std::nullopt,
                 false}};
    std::vector<Item> items;
    // A saved choice counts only while that browser is still in the list. With browsers a and b, a
    // selection of b gives a, b; a selection of c, an empty one or none gives the "Choose" item
    // first, then a, b.
    const bool selected = selection && !selection->empty() &&
                          std::any_of(browsers.begin(), browsers.end(),
                                      [&](const Interception::Browser& browser) { return browser.bundleID == *selection; });
    if (!selected) items.push_back({text("Choose\u2026"), std::nullopt, true});
    std::set<std::string> seen;
    for (const Interception::Browser& browser : browsers) {
        // The same identifier can be reported more than once; the first entry wins and keeps its
        // name and place.
        if (!seen.insert(browser.bundleID).second) continue;
        items.push_back({QString::fromStdString(browser.name), browser.bundleID, true});
    }
    return items;
}

// MARK: Languages

bool SettingsLanguages::isLanguageTag(const std::string& code) {
    // Accepts a language of two or three letters, then optionally a script, a region and variants,
    // in that order and joined by hyphens. "pt-BR", "zh-Hans" and "es-419" pass; "pt_BR",
    // "english" and an empty string do not.
    static const QRegularExpression shape(
        QStringLiteral("^[A-Za-z]{2,3}(-[A-Za-z]{4})?(-([A-Za-z]{2}|[0-9]{3}))?(-([A-Za-z0-9]{5,8}|[0-9][A-Za-z0-9]{3}))*$"));
    return shape.match(QString::fromStdString(code)).hasMatch();
}

std::vector<std::string> SettingsLanguages::installed(const std::filesystem::path& translationsFolder) {
    const QString prefix = QStringLiteral("%1_").arg(QString::fromUtf8(L10n::tableName));
    const QDir folder(QString::fromStdString(translationsFolder.string()));
    std::vector<std::string> codes;
    // What follows the prefix, less the three characters of ".qm", is the code, with underscores
    // turned into hyphens: a file ending in "_pt_BR.qm" gives "pt-BR". Names that do not form a
    // language tag are skipped, and so is a repeat, since "pt_BR" and "pt-BR" end up the same. The
    // codes come in file name order; a folder that does not exist gives an empty list.
    for (const QString& name : folder.entryList({prefix + QStringLiteral("*.qm")}, QDir::Files, QDir::Name)) {
        QString code = name.mid(prefix.size());
        code.chop(3);
        code.replace(QLatin1Char('_'), QLatin1Char('-'));
        const std::string value = code.toStdString();
        if (isLanguageTag(value) && std::find(codes.begin(), codes.end(), value) == codes.end())
            codes.push_back(value);
    }
    return codes;
}

QString SettingsLanguages::displayName(const std::string& code) {
    const QLocale locale(QString::fromStdString(code));
    QString native;
    QString local;
    // QLocale falls back to the C locale for a code it does not know. Both names then stay empty
    // and the code itself is returned at the end.
    if (locale.language() != QLocale::C && locale.language() != QLocale::AnyLanguage) {
        native = locale.nativeLanguageName();
        // Qt names languages in English only; the interface's own language names come from there.
        local = QLocale::languageToString(locale.language());
    }
    if (!native.isEmpty() && !local.isEmpty()) {
        // Names that differ at most in case are shown once. Otherwise both appear: "de" pairs
        // "Deutsch" with "German".
        if (native.compare(local, Qt::CaseInsensitive) == 0) return native;
        return QString::fromStdString(TF("%1$@ (%2$@)", native.toStdString(), local.toStdString()));
    }
    if (!native.isEmpty()) return native;
    if (!local.isEmpty()) return local;
    return QString::fromStdString(code);
}

// MARK: Copy

std::optional<QString> SettingsCopy::versionLine(const std::optional<std::string>& shortVersion,
                                                 const std::optional<std::string>& build) {
    // Both parts are needed, as half a version would leave a gap in the sentence. With "1.2" and
    // "34" the untranslated line reads "Version 1.2 (34)".
    if (!shortVersion || shortVersion->empty() || !build || build->empty()) return std::nullopt;
    return QString::fromStdString(TF("Version %@ (%@)", *shortVersion, *build));
}

QString SettingsCopy::lastCheckedLine(const std::optional<std::chrono::system_clock::time_point>& date) {
    if (!date) return text("Never checked yet");
    // QDateTime counts in milliseconds, so finer fractions are dropped; it presents the moment in
    // the computer's local time.
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(date->time_since_epoch()).count();
    return Formatters::absolute().string(QDateTime::fromMSecsSinceEpoch(milliseconds));
}

std::optional<QString> SettingsCopy::notificationDenialCaption(bool servicePresent) {
    // No value means there is nothing to warn about, as opposed to an empty caption.
    if (servicePresent) return std::nullopt;
    return text("No notification service is running on this desktop, so these notices cannot appear. "
                "Notifications return once your desktop provides one.");
}

}  // namespace gw
