/*
 * Lays out and runs a form that collects an email address and a description and hands them to a
 * host together with a technical report. build places the controls from top to bottom, and the
 * state flags disclosed_, includeLog_, canSend_ and sending_ decide what it creates and enables.
 * Opening the preview or ticking the log box changes a flag and runs build again with the typed
 * text carried over. report_ holds the chosen report, and both the preview and submit read it, so
 * the two agree. A send goes from submit through refusal to the host and comes back in finishSend;
 * until then sending_ blocks edits of the report and closing.
 */
#include "ui/setup/ProblemReportView.h"

#include <QAccessible>
#include <QCheckBox>
#include <QFontMetricsF>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStringList>
#include <QToolButton>

#include <cmath>

#include "app/reports/ProblemReportClient.h"
#include "app/reports/ReportBounds.h"
#include "stores/Localization.h"
#include "ui/kit/AccessibleDisclosure.h"
#include "ui/kit/Alerts.h"
#include "ui/kit/Announce.h"
#include "ui/kit/Appearance.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/CleanTextField.h"
#include "ui/kit/CleanWellScrollView.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/OutsideText.h"
#include "ui/kit/OverlayScroller.h"
#include "ui/kit/PillButton.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"
#include "ui/kit/WindowText.h"

namespace gw {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// Kept free at the left and right, so content is formWidth minus 64 wide; build also starts its
// first line this far down.
constexpr double margin = 32;

// The preview shows outside values (the log, the system's names) as plain text with anything
// that would act instead of showing made visible; line breaks stay line breaks.
QString visiblePreview(const std::string& preview) {
    // Splitting first keeps the line breaks out of OutsideText::visible. Empty lines survive the
    // round trip: "a\n" becomes "a" and "", and join gives "a\n" again.
    QStringList lines = q(preview).split(QLatin1Char('\n'));
    for (QString& line : lines) line = OutsideText::visible(line);
    return lines.join(QLatin1Char('\n'));
}

// Starts from the box's own palette, so roles not named here keep their colours. The transparent
// base and window let the well behind the box show through. The colours are copied as values,
// which is why restyle has to call this again after an appearance change.
void paintTextBox(QPlainTextEdit* box) {
    QPalette palette = box->palette();
    palette.setColor(QPalette::Text, Theme::ink.color());
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Window, Qt::transparent);
    palette.setColor(QPalette::PlaceholderText, Theme::inkMute.color());
    palette.setColor(QPalette::Highlight, Theme::accent.color());
    box->setPalette(palette);
}

}  // namespace

// Creates no controls; that is left to build. report_ starts as the report without the log and
// copies the parameter before it is moved into reportSansLog_. Members are initialised in the
// order of their declaration, so report_ has to stay declared ahead of reportSansLog_.
ProblemReportView::ProblemReportView(ProblemReportHost* host, ProblemReport reportSansLog,
                                     std::optional<ProblemReport> reportWithLog, QWidget* parent)
    : QWidget(parent),
      host_(host),
      report_(reportSansLog),
      reportSansLog_(std::move(reportSansLog)),
      reportWithLog_(std::move(reportWithLog)) {
    resize(int(formWidth), 620);
    // With this view as the context object, Qt drops the connection when the view is destroyed. A
    // change that arrives before build is harmless, because restyle tests each control before
    // using it.
    connect(&Appearance::shared(), &Appearance::changed, this, [this] { restyle(); });
}

// The two texts differ only in what they say about the log. Both describe what a report carries,
// so a change to the contents of a report needs a change in both.
QString ProblemReportView::contentsNote(bool includeLog) {
    if (includeLog) {
        return text("Your message goes with the app and Linux versions, this computer\u2019s model, which app handles "
                    "links here, which browser links open in, the threat-data version, the app language and the "
                    "app\u2019s recent log. No passwords and nothing about the links you clicked are sent.");
    }
    return text("Your message goes with the app and Linux versions, this computer\u2019s model, which app handles "
                "links here, which browser links open in, the threat-data version and the app language \u2014 not "
                "the recent log. No passwords and nothing about the links you clicked are sent.");
}

// Returns the first rule that fails, with the field submit should focus and the message to show,
// or nullopt when the input may be sent. The address is checked before the description, so with
// both wrong only the address is reported. The caller passes trimmed text; nothing is trimmed
// here.
std::optional<std::pair<ProblemReportView::Field, QString>> ProblemReportView::refusal(const QString& email,
                                                                                       const QString& description) {
    // The sender's own rules are applied here too, so that a report the form lets through is not
    // refused later with a message about the address.
    const std::string address = email.toStdString();
    if (!email.contains(QLatin1Char('@')) || ReportBounds::characterCount(address) <= 4 ||
        !ProblemReportClient::validEmail(address)) {
        return std::pair{Field::email, text("We need an email address to reply to.")};
    }
    const std::string words = description.toStdString();
    const std::size_t characters = ReportBounds::characterCount(words);
    // Both character limits are inclusive: a description of exactly the minimum or exactly the
    // maximum length passes.
    if (characters < ReportBounds::descriptionMinimumCharacters) {
        return std::pair{Field::description, text("Tell us a little more about what went wrong.")};
    }
    if (characters > ReportBounds::descriptionMaximumCharacters) {
        return std::pair{Field::description,
                         q(TF("That is longer than we can accept \u2014 keep it under %d characters and we will ask "
                              "for the rest.",
                              static_cast<int>(ReportBounds::descriptionMaximumCharacters)))};
    }
    // The byte limit is a separate test because UTF-8 spends more than one byte on many
    // characters: "é" takes two and most emoji take four. A description can therefore be within
    // the character limit and still be too large.
    if (words.size() > ReportBounds::descriptionMaximumBytes) {
        return std::pair{Field::description, text("That is more text than we can accept \u2014 shorten it a little "
                                                  "and we will ask for the rest.")};
    }
    return std::nullopt;
}

QString ProblemReportView::statusText() const { return status_; }

// Places a one-line label at y and returns where the control below it starts, so calls can be
// chained through y. A label 14 high at y 100 gives 122, which includes the gap of 8.
double ProblemReportView::caption(const QString& title, double y) {
    const double w = formWidth - 2 * margin;
    auto* label = new AttributedLabel(AttributedText(title, Fonts::system(11.5, QFont::DemiBold), Theme::inkMute), this);
    label->setMaxLines(1);
    const double height = std::ceil(TextBlock::height(label->text(), w, 1));
    // toAlignedRect rounds outwards to whole pixels, so a fractional y or width cannot cut off the
    // edge of the text.
    label->setGeometry(QRectF(margin, y, w, height).toAlignedRect());
    label->show();
    return y + height + 8;
}

// Serves both the editable description and the read-only preview. It returns the inner text box,
// not the well around it, and the position and height apply to the well; the caller moves its own
// y on.
QPlainTextEdit* ProblemReportView::scrollBox(double y, double height, bool editable) {
    auto* well = new CleanWellScrollView(this);
    well->setGeometry(QRectF(margin, y, formWidth - 2 * margin, height).toAlignedRect());
    auto* box = new QPlainTextEdit;
    box->setReadOnly(!editable);
    box->setFrameShape(QFrame::NoFrame);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab moves on to the next control instead of typing a tab character; otherwise the keyboard
    // order set in build would stop at the description.
    box->setTabChangesFocus(true);
    box->setFont(Fonts::system(13.5));
    box->document()->setDocumentMargin(4);
    box->viewport()->setAutoFillBackground(false);
    paintTextBox(box);
    OverlayScroller::apply(box);
    well->setDocumentView(box);
    well->show();
    return box;
}

// Creates the controls from the current flags, with y as a running cursor: each section adds its
// own height and gap, so a new section has to advance y as well. Optional controls that are left
// out get a null pointer, which the tab order and restyle rely on. The description box starts
// empty; filling it is up to the caller.
void ProblemReportView::build(const QString& email) {
    const double w = formWidth - 2 * margin;
    double y = margin;

    // 1. The title and the introduction.
    auto* title = new AttributedLabel(Theme::tightTitle(text("Something not working?"), 21), this);
    const double titleHeight = std::ceil(TextBlock::height(title->text(), w, 0));
    title->setGeometry(QRectF(margin, y, w, titleHeight).toAlignedRect());
    title->setAccessibleName(title->plainText());
    y += titleHeight + 16;

    AttributedText introText(q(TF("Tell us what\u2019s happening and we\u2019ll take a look. %@ fills in the technical "
                                  "bits for you.",
                                  "Glintwatch")),
                             Fonts::system(13), Theme::inkSoft);
    introText.setLineBreak(AttributedText::LineBreak::wordWrap);
    auto* intro = new AttributedLabel(introText, this);
    intro->setPreferredMaxWidth(w);
    const double introHeight = std::ceil(TextBlock::height(introText, w, 0));
    intro->setGeometry(QRectF(margin, y, w, introHeight).toAlignedRect());
    intro->setAccessibleName(introText.plainText());
    y += introHeight + 16;

    // 1b. A build without a server cannot send: say so before anything is typed, and keep the
    // way to hand the facts to support by hand.
    canSend_ = host_ == nullptr || host_->problemReportServerAvailable();
    if (!canSend_) {
        AttributedText noServerText(text("This build of Glintwatch names no server, so this form cannot send a "
                                         "report. Copy Diagnostics puts the technical details on the clipboard for "
                                         "you to pass on to support yourself."),
                                    Fonts::system(13, QFont::DemiBold), Theme::danger);
        noServerText.setLineBreak(AttributedText::LineBreak::wordWrap);
        noServerNote_ = new AttributedLabel(noServerText, this);
        noServerNote_->setPreferredMaxWidth(w);
        const double noteHeight = std::ceil(TextBlock::height(noServerText, w, 0));
        noServerNote_->setGeometry(QRectF(margin, y, w, noteHeight).toAlignedRect());
        noServerNote_->setAccessibleName(noServerText.plainText());
        y += noteHeight + 8;
        copyDiagnosticsButton_ = new PillButton(text("Copy Diagnostics"), PillButton::Style::quiet, 32, this);
        copyDiagnosticsButton_->setFocusPolicy(Qt::StrongFocus);
        // 136 is a minimum, so a longer translated title widens the button: a hint of 120 gives
        // 136, a hint of 170 gives 170.
        const double copyWidth = std::max(136.0, double(copyDiagnosticsButton_->sizeHint().width()));
        copyDiagnosticsButton_->setGeometry(QRectF(margin, y, copyWidth, 32).toAlignedRect());
        connect(copyDiagnosticsButton_, &QAbstractButton::clicked, this, [this] {
            if (host_ != nullptr) host_->copyReportDiagnostics();
        });
        y += 32 + 16;
    } else {
        // Cleared so that no pointer from an earlier build is left and the tab order below skips
        // both.
        noServerNote_ = nullptr;
        copyDiagnosticsButton_ = nullptr;
    }

    // 2. The address.
    y = caption(text("Your email"), y);
    emailField_ = new CleanTextField(this);
    emailField_->setGeometry(QRectF(margin, y, w, CleanTextField::defaultHeight).toAlignedRect());
    emailField_->setPlaceholderText(text("you@example.com"));
    // A screen reader names each field by the caption the user sees; what it is for follows.
    emailField_->setAccessibleName(text("Your email"));
    emailField_->setAccessibleDescription(text("The email address we should reply to"));
    emailField_->setText(email);
    y += 60;

    // 3. The description.
    y = caption(text("What\u2019s going on?"), y);
    descriptionView_ = scrollBox(y, descriptionBoxHeight, true);
    descriptionView_->setAccessibleName(text("What\u2019s going on?"));
    descriptionView_->setAccessibleDescription(text("Describe what is going on, in your own words"));
    y += descriptionBoxHeight + 16;

    // 4. The preview toggle.
    auto* disclosure = new QToolButton(this);
    disclosure->setText(text("See what\u2019s included with your message"));
    disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure->setAutoRaise(true);
    disclosure->setCursor(Qt::PointingHandCursor);
    disclosure->setFont(Fonts::system(13));
    disclosure->setFocusPolicy(Qt::StrongFocus);
    // The button starts 4 to the left of the other controls, at 28, and is 4 wider, so its right
    // edge still falls at margin + w.
    disclosure->setGeometry(QRectF(margin - 4, y, w + 4, 24).toAlignedRect());
    // A ring only while it has focus, so reaching it with Tab is visible.
    disclosure->setStyleSheet(QStringLiteral(
        "QToolButton { border: 1px solid transparent; border-radius: 4px; background: transparent; text-align: left; }"
        "QToolButton:focus { border-color: palette(highlight); }"));
    // Read as what it is: a button that opens a part of the form, expanded or collapsed.
    AccessibleDisclosure::apply(disclosure);
    AccessibleDisclosure::setExpanded(disclosure, disclosed_);
    connect(disclosure, &QToolButton::clicked, this, [this] { toggleDisclosure(); });
    disclosureButton_ = disclosure;
    y += 32;

    // 5. The log checkbox, when there is a log report.
    if (reportWithLog_) {
        includeLogButton_ = new QCheckBox(text("Include the recent log excerpt"), this);
        // Set before toggled is connected. The other way round, restoring a tick would call
        // toggleIncludeLog and start a rebuild from inside build.
        includeLogButton_->setChecked(includeLog_);
        includeLogButton_->setFont(Fonts::system(13));
        includeLogButton_->setAccessibleName(text("Include the recent log excerpt"));
        includeLogButton_->setAccessibleDescription(
            text("Include the last few lines of Glintwatch\u2019s own log with this report"));
        includeLogButton_->setGeometry(QRectF(margin, y, w, 24).toAlignedRect());
        connect(includeLogButton_, &QCheckBox::toggled, this, [this](bool on) { toggleIncludeLog(on); });
        y += 32;
    } else {
        includeLogButton_ = nullptr;
    }

    // 6. What the report carries.
    AttributedText noteText(contentsNote(includeLog_), Fonts::system(11), Theme::inkMute);
    noteText.setLineBreak(AttributedText::LineBreak::wordWrap);
    auto* note = new AttributedLabel(noteText, this);
    note->setPreferredMaxWidth(w);
    const double noteHeight = std::ceil(TextBlock::height(noteText, w, 0));
    note->setGeometry(QRectF(margin, y, w, noteHeight).toAlignedRect());
    note->setAccessibleName(noteText.plainText());
    y += noteHeight + 16;

    // 7. The preview and the retention note, while open.
    if (disclosed_) {
        // Filled from report_, so the right report must have been chosen before build runs.
        previewView_ = scrollBox(y, previewBoxHeight, false);
        previewView_->setFont(Fonts::monospaced(11));
        previewView_->setPlainText(visiblePreview(report_.previewText()));
        previewView_->setAccessibleName(text("Everything that will be sent with your message"));
        QPalette palette = previewView_->palette();
        palette.setColor(QPalette::Text, Theme::inkMute.color());
        previewView_->setPalette(palette);

        AttributedText retentionText(text("We delete the conversation once it has been quiet for a month, unless it is "
                                          "tied to a dispute."),
                                     Fonts::system(11), Theme::inkMute);
        retentionText.setLineBreak(AttributedText::LineBreak::wordWrap);
        auto* retention = new AttributedLabel(retentionText, this);
        retention->setPreferredMaxWidth(w);
        const double retentionHeight = std::ceil(TextBlock::height(retentionText, w, 0));
        retention->setGeometry(QRectF(margin, y + previewBoxHeight + 8, w, retentionHeight).toAlignedRect());
        retention->setAccessibleName(retentionText.plainText());
        // The preview, a gap of 8, the note and a gap of 16, matching where the note was placed
        // above.
        y += previewBoxHeight + 8 + retentionHeight + 16;
    } else {
        previewView_ = nullptr;
    }

    // 8. The status line: room for two lines, so a message never moves the buttons.
    const QFont statusFont = Fonts::system(11.5);
    const double statusHeight = 2 * std::ceil(QFontMetricsF(statusFont).lineSpacing());
    statusLabel_ = new AttributedLabel(this);
    statusLabel_->setPreferredMaxWidth(w);
    statusLabel_->setMaxLines(2);
    statusLabel_->setGeometry(QRectF(margin, y, w, statusHeight).toAlignedRect());
    // A rebuild drops an error shown earlier; the restyle call below then writes the empty text
    // into the new label.
    status_.clear();
    y += statusHeight + 16;

    // 9. Send, then Cancel to its left.
    sendButton_ = new PillButton(text("Send Report"), PillButton::Style::primary, 32, this);
    sendButton_->setFocusPolicy(Qt::StrongFocus);
    // Send is measured first because Cancel is placed from it. With the minimum widths, Send
    // starts 32 + 136 = 168 from the right edge of the form and Cancel starts 168 + 8 + 88 = 264
    // from it.
    const double sendWidth = std::max(136.0, double(sendButton_->sizeHint().width()));
    sendButton_->setGeometry(QRectF(formWidth - margin - sendWidth, y, sendWidth, 32).toAlignedRect());
    connect(sendButton_, &QAbstractButton::clicked, this, [this] { submit(); });
    // Both conditions are needed here and in setSending, so that the end of a send cannot enable
    // the button in a build that has no server.
    sendButton_->setEnabled(canSend_ && !sending_);
    cancelButton_ = new PillButton(text("Cancel"), PillButton::Style::quiet, 32, this);
    cancelButton_->setFocusPolicy(Qt::StrongFocus);
    const double cancelWidth = std::max(88.0, double(cancelButton_->sizeHint().width()));
    cancelButton_->setGeometry(
        QRectF(formWidth - margin - sendWidth - 8 - cancelWidth, y, cancelWidth, 32).toAlignedRect());
    connect(cancelButton_, &QAbstractButton::clicked, this, [this] { dismiss(); });

    // y is still the top of the buttons, so 64 is their height of 32 plus a bottom margin of 32.
    contentHeight_ = y + 64;
    resize(int(formWidth), int(std::ceil(contentHeight_)));

    // Keyboard order: top to bottom, Cancel before Send.
    QWidget* order[] = {copyDiagnosticsButton_, emailField_,   descriptionView_, disclosureButton_,
                        includeLogButton_,      previewView_, cancelButton_,    sendButton_};
    QWidget* previous = nullptr;
    // Links each control to the last one that exists. With no optional control present the chain
    // is email, description, disclosure, Cancel, Send.
    for (QWidget* widget : order) {
        if (widget == nullptr) continue;
        if (previous != nullptr) QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
    restyle();
    // Qt leaves a child hidden when it is added to a parent that is already visible, which is the
    // case in a rebuild.
    for (QObject* child : children()) {
        if (auto* widget = qobject_cast<QWidget*>(child)) widget->show();
    }
}

// Applies the current theme colours to the existing controls, and is the one place where status_
// reaches its label. Code that changes status_ has to call this afterwards or the old message
// stays on screen.
void ProblemReportView::restyle() {
    if (disclosureButton_) {
        const QColor accent = Theme::accent.color();
        const QImage symbol = Symbols::image(disclosed_ ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                                             10, SymbolWeight::semibold, accent, devicePixelRatioF());
        // The symbol at the left of a canvas 8 points wider, so the title keeps its distance.
        const double ratio = symbol.devicePixelRatio() > 0 ? symbol.devicePixelRatio() : 1.0;
        // Sizes are in points: a symbol 20 pixels wide at ratio 2 is 10 points, giving a canvas 18
        // points wide. A null symbol still gives a usable empty canvas of 8 by 10.
        const QSizeF size(symbol.width() / ratio + 8, std::max(10.0, symbol.height() / ratio));
        QPixmap canvas((size * devicePixelRatioF()).toSize());
        // Lets the painter work in points while the pixmap holds device pixels; the symbol's
        // offset below is in points too.
        canvas.setDevicePixelRatio(devicePixelRatioF());
        canvas.fill(Qt::transparent);
        if (!symbol.isNull()) {
            QPainter painter(&canvas);
            // Centred vertically: a symbol 6 points high on a canvas of 10 is drawn 2 points down.
            painter.drawImage(QPointF(0, (size.height() - symbol.height() / ratio) / 2), symbol);
        }
        disclosureButton_->setIcon(QIcon(canvas));
        disclosureButton_->setIconSize(size.toSize());
        QPalette palette = disclosureButton_->palette();
        palette.setColor(QPalette::ButtonText, accent);
        palette.setColor(QPalette::WindowText, accent);
        disclosureButton_->setPalette(palette);
    }
    if (includeLogButton_) {
        QPalette palette = includeLogButton_->palette();
        palette.setColor(QPalette::WindowText, Theme::ink.color());
        palette.setColor(QPalette::Text, Theme::ink.color());
        palette.setColor(QPalette::Base, Theme::ground.color());
        palette.setColor(QPalette::Window, Theme::inkMute.color());
        palette.setColor(QPalette::Highlight, Theme::accent.color());
        includeLogButton_->setPalette(palette);
    }
    if (descriptionView_) paintTextBox(descriptionView_);
    if (previewView_) {
        // paintTextBox sets the full ink colour, so the muted colour of the preview has to be put
        // back after it.
        paintTextBox(previewView_);
        QPalette palette = previewView_->palette();
        palette.setColor(QPalette::Text, Theme::inkMute.color());
        previewView_->setPalette(palette);
    }
    if (statusLabel_) {
        AttributedText status(status_, Fonts::system(11.5), Theme::danger);
        status.setLineBreak(AttributedText::LineBreak::wordWrap);
        statusLabel_->setText(status);
        statusLabel_->setAccessibleName(status_);
    }
}

// Does nothing while the view is its own window, that is, not yet placed inside another one. With
// an address already filled in, the cursor goes straight to the description.
void ProblemReportView::focusInitialField() {
    if (window() == this || !emailField_) return;
    if (emailField_->text().isEmpty()) {
        emailField_->setFocus(Qt::OtherFocusReason);
    } else if (descriptionView_) {
        descriptionView_->setFocus(Qt::OtherFocusReason);
    }
}

// The log goes along only if the box is ticked and a report with a log exists; otherwise the
// report without it is used. Call this after changing includeLog_ or either stored report.
void ProblemReportView::recomputeReport() {
    report_ = includeLog_ && reportWithLog_ ? *reportWithLog_ : reportSansLog_;
}

// Swaps in fresh reports and replaces only the preview text, so what the user has typed and the
// focus stay put. During a send nothing changes, and the preview keeps showing the report that was
// handed over.
void ProblemReportView::update(const ProblemReport& reportSansLog, const std::optional<ProblemReport>& reportWithLog) {
    if (sending_) return;
    reportSansLog_ = reportSansLog;
    reportWithLog_ = reportWithLog;
    recomputeReport();
    if (previewView_) previewView_->setPlainText(visiblePreview(report_.previewText()));
}

// Used when a change alters the layout below it. Both texts are read before the controls are
// replaced, and the description is written back separately because build takes only the address.
void ProblemReportView::rebuildPreservingInput(RebuildFocus focus) {
    const QString email = emailField_ ? emailField_->text() : QString();
    const QString description = descriptionView_ ? descriptionView_->toPlainText() : QString();
    for (QObject* child : children()) {
        if (auto* widget = qobject_cast<QWidget*>(child)) {
            // Later: the control that asked for the rebuild may still be running its signal.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
    }
    build(email);
    descriptionView_->setPlainText(description);
    // The new height is passed on before the scrolling below, so that the owner can adjust to it
    // first.
    if (onResize) onResize(contentHeight_);

    // The focused control has been replaced, so focus goes to its successor. If the log box was
    // asked for but does not exist, the disclosure button takes its place.
    QWidget* target = focus == RebuildFocus::includeLog && includeLogButton_ ? static_cast<QWidget*>(includeLogButton_)
                                                                             : static_cast<QWidget*>(disclosureButton_);
    if (target == nullptr) return;
    target->setFocus(Qt::OtherFocusReason);
    // Only the nearest enclosing scroll area is scrolled; without one the loop ends at the
    // top-level window.
    for (QWidget* up = parentWidget(); up != nullptr; up = up->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
            scroll->ensureWidgetVisible(target);
            break;
        }
    }
    QAccessibleEvent changed(target, QAccessible::LocationChanged);
    QAccessible::updateAccessibility(&changed);
}

void ProblemReportView::showError(const QString& message) {
    status_ = message;
    restyle();
    Announce::post(message, window(), true);
}

void ProblemReportView::toggleDisclosure() {
    if (sending_) return;
    disclosed_ = !disclosed_;
    rebuildPreservingInput(RebuildFocus::disclosure);
}

// The order matters: build reads includeLog_ for the note and the tick, and report_ for the
// preview, so both must be up to date before the rebuild.
void ProblemReportView::toggleIncludeLog(bool on) {
    if (sending_) return;
    includeLog_ = on;
    recomputeReport();
    rebuildPreservingInput(RebuildFocus::includeLog);
}

void ProblemReportView::dismiss() {
    // Cancel is disabled while a send is under way; Escape, its key, waits for the outcome too,
    // so that the answer is shown rather than dropped with the window.
    if (sending_) return;
    // A copy is called, because closing may destroy this view and with it the done member while
    // the function is still running.
    const std::function<void()> close = done;
    if (close) close();
}

// Call this after build to have the text appear, since build does not write prefill_ into the box.
// The value is kept so that hasTypedText can tell it from the user's own words.
void ProblemReportView::setPrefill(const QString& prefill) {
    prefill_ = prefill;
    if (descriptionView_) descriptionView_->setPlainText(prefill);
}

// Blanks at either end are ignored, and a description equal to the prefill does not count. Any
// address that is not blank counts, and so does a prefilled description once it has been edited.
bool ProblemReportView::hasTypedText() const {
    const QString email = emailField_ ? emailField_->text().trimmed() : QString();
    const QString description = descriptionView_ ? descriptionView_->toPlainText().trimmed() : QString();
    return !email.isEmpty() || (!description.isEmpty() && description != prefill_.trimmed());
}

Alert ProblemReportView::discardQuestion() {
    Alert alert;
    alert.style = Alert::Style::warning;
    alert.modality = Alert::Modality::window;
    alert.message = text("Discard this report?");
    alert.informativeText = text("What you typed has not been sent and will be lost.");
    // Answers are positions in this list: escape treats 0 as Discard, and both key settings below
    // name 1. Reordering the buttons means changing all three.
    alert.buttons = {text("Discard"), text("Keep Editing")};
    // Return and Escape keep the form: only a click discards.
    alert.returnButton = 1;
    alert.escapeButton = 1;
    return alert;
}

void ProblemReportView::escape() {
    if (sending_ || askingToDiscard_) return;
    if (!hasTypedText()) {
        dismiss();
        return;
    }
    // Keeps a second Escape from opening another question over the first. The answer clears it
    // again, whichever button was chosen.
    askingToDiscard_ = true;
    // The answer comes later, when the view may already be gone; the QPointer is null by then and
    // the answer is dropped.
    QPointer<ProblemReportView> weak(this);
    Dialogs::alerts().present(discardQuestion(), window(), [weak](int answer) {
        if (!weak) return;
        weak->askingToDiscard_ = false;
        if (answer == 0) weak->dismiss();
    });
}

// While this is set, submit, update, dismiss, escape and both toggles return at once. A send that
// starts must therefore end in a call with false, or the form stays locked.
void ProblemReportView::setSending(bool sending) {
    sending_ = sending;
    if (sendButton_) {
        sendButton_->setEnabled(!sending && canSend_);
        sendButton_->setText(sending ? text("Sending\u2026") : text("Send Report"));
    }
    if (cancelButton_) cancelButton_->setEnabled(!sending);
}

void ProblemReportView::submit() {
    if (sending_ || !canSend_ || !emailField_ || !descriptionView_) return;
    // Trimmed before the check, so refusal measures exactly the text that is sent and a
    // description of blanks counts as empty.
    const QString email = q(ReportBounds::trimmed(emailField_->text().toStdString()));
    const QString description = q(ReportBounds::trimmed(descriptionView_->toPlainText().toStdString()));
    if (const auto refused = refusal(email, description)) {
        showError(refused->second);
        if (refused->first == Field::email) {
            emailField_->setFocus(Qt::OtherFocusReason);
        } else {
            descriptionView_->setFocus(Qt::OtherFocusReason);
        }
        return;
    }
    // Set before the host is called, so that a second click cannot send twice, and an answer that
    // comes back during the call still has the last word through finishSend.
    setSending(true);
    status_.clear();
    restyle();
    if (host_ == nullptr) {
        setSending(false);
        showError(text("The report was not sent \u2014 try again"));
        return;
    }
    // The view may be destroyed before the host answers. finishSend changes widgets, so the host
    // has to call back on the GUI thread.
    QPointer<ProblemReportView> weak(this);
    host_->sendProblemReport(email.toStdString(), description.toStdString(), report_,
                             [weak](const std::optional<std::string>& message) {
                                 if (weak) weak->finishSend(message);
                             });
}

// A message means the send failed; no message means the report was sent. After a failure the form
// keeps its text and is enabled again, so the user can retry.
void ProblemReportView::finishSend(const std::optional<std::string>& message) {
    // This has to come first: dismiss returns early while sending_ is set, so the closing step
    // after the thanks would otherwise do nothing.
    setSending(false);
    if (message) {
        showError(q(*message));
        return;
    }
    // Sent: a window that was closed meanwhile shows nothing.
    if (window() == this || !window()->isVisible()) return;
    Alert alert;
    alert.style = Alert::Style::informational;
    alert.message = text("Report sent");
    alert.informativeText = text("Thank you \u2014 we have it, and we will reply to the address you gave. If we need "
                                 "anything else we will ask.");
    alert.buttons = {text("OK")};
    alert.escapeButton = 0;
    QPointer<ProblemReportView> weak(this);
    Dialogs::alerts().present(alert, window(), [weak](int) {
        if (weak) weak->dismiss();
    });
}

}  // namespace gw
