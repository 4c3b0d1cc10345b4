// The Cloud Check pane's construction, its input row with the generation of each submission, the
// status line, the gate card and the result card.
#include "ui/main/CloudCheckPane.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/windows/MainWindowHost.h"
#include "online/cloudcheck/PaneAvailability.h"
#include "stores/Localization.h"
#include "stores/Updates.h"
#include "ui/kit/AccessibilityHidden.h"
#include "ui/kit/Announce.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/CardSurface.h"
#include "ui/kit/CleanTextField.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/FormRow.h"
#include "ui/kit/IconWell.h"
#include "ui/kit/LayoutTools.h"
#include "ui/kit/NotePanel.h"
#include "ui/kit/OutsideText.h"
#include "ui/kit/OverlayScroller.h"
#include "ui/kit/PaneHeader.h"
#include "ui/kit/PaneLabels.h"
#include "ui/kit/PillButton.h"
#include "ui/kit/ScrollingColumn.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"
#include "ui/kit/WindowText.h"
#include "ui/main/PagedTableCard.h"
#include "ui/main/PaneUI.h"
#include "ui/main/ReflowRow.h"
#include "ui/review/ProgressSpinner.h"
#include "ui/review/SelectableText.h"

namespace gw {

namespace {

// Shared by the result card and the gate card, so both have the same surface.
CardSurface* makeCard() { return new CardSurface(Theme::groundRaised, Theme::line, std::nullopt, std::nullopt, 14, true); }

// A wrapping label of the pane: at most the pane's measure wide, yielding width before the column.
AttributedLabel* paneWrapping(const QString& value, double size, DynamicColor color,
                              QFont::Weight weight = QFont::Normal) {
    AttributedLabel* label = wrappingLabel(value, size, color, CloudCheckPane::measure, weight);
    label->setMaximumWidth(int(CloudCheckPane::measure));
    return label;
}

// Replaces the text together with its font, colour and wrapping, because the labels are created
// empty and the status line changes colour between errors and plain messages.
void setWrappingText(AttributedLabel* label, const QString& value, double size, DynamicColor color) {
    AttributedText styled(value, Fonts::system(size), color);
    styled.setLineBreak(AttributedText::LineBreak::wordWrap);
    label->setText(styled);
}

// A function, so the title is looked up at each call; the new button and the return from "Cancel"
// use the same words.
const QString buttonTitle() { return text("Check in the Cloud"); }

// A finding's symbol: 12 pixels, semibold, in Theme::verdictCloud, painted in the current appearance
// (nothing for a name the catalog does not know). Hidden from assistive technology.
class FindingSymbol final : public QWidget {
public:
    explicit FindingSymbol(QString name) : name_(std::move(name)) {
        setFixedSize(12, 16);
        AccessibilityHidden::hide(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const QPixmap symbol = Symbols::pixmap(name_, 12, SymbolWeight::semibold, Theme::verdictCloud.color(),
                                               devicePixelRatioF());
        if (symbol.isNull()) return;
        QPainter painter(this);
        // Drawn 2 pixels down: a symbol 12 high then has 2 pixels above and 2 below in the 16 of
        // the widget.
        painter.drawPixmap(QPointF(0, 2), symbol);
    }

private:
    QString name_;
};

}  // namespace

CloudCheckPane::CloudCheckPane(QWidget* parent) : QWidget(parent) { build(); }

CloudCheckPane::~CloudCheckPane() = default;

void CloudCheckPane::setClock(std::function<QDateTime()> now) { now_ = std::move(now); }

// Without a clock set, or with an empty function, the system's time is used.
QDateTime CloudCheckPane::now() const { return now_ ? now_() : QDateTime::currentDateTime(); }

// Creates the widgets from top to bottom, once. The gate, status and result parts start hidden;
// later steps show, hide or refill them and do not add them to the column again.
void CloudCheckPane::build() {
    ScrollingColumn scrolling = installScrollingStack(this);
    // Lifts the column's own width limit; the wrapping labels still stop at the pane's measure
    // through paneWrapping().
    scrolling.column->setMaximumWidth(QWIDGETSIZE_MAX);
    scrolling.scroll->setAccessibleName(text("Cloud Check content"));
    OverlayScroller::apply(scrolling.scroll);
    QVBoxLayout* column = scrolling.stack;

    // 1. Header and 2. the privacy note.
    const QString subtitle =
        text("A link can carry a one-time credential in any path, query, fragment, or subdomain. Glintwatch therefore "
             "never sends or remotely opens the full link.") +
        QStringLiteral("\n\n") +
        text("When you ask for Cloud Check, the app strips the link to its public registrable domain on this "
             "computer. The server uses passive public registration data to report the domain\u2019s age; it does "
             "not contact the destination.");
    // The header's two paragraphs wrap at the column's width like the pane's other labels.
    auto* header = new QVBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(6);
    header->addWidget(PaneHeader::title(text("Cloud Check"), false), 0, Qt::AlignLeft);
    header->addWidget(paneWrapping(subtitle, 13, Theme::inkSoft));
    column->addLayout(header);
    auto* note = new NotePanel(
        QStringLiteral("shield.lefthalf.filled"), text("Only the public registrable domain reaches Cloud Check."),
        text("The full link, its subdomains, path, query and fragment, and your e-mail address stay on this "
             "computer."),
        Theme::accent, 452);
    column->addWidget(note);

    // 3.-6. Input, status, gate and result.
    column->addWidget(buildSubmitRow());
    column->addWidget(buildStatusRow());
    gateCard_ = buildGateCard();
    column->addWidget(gateCard_);
    resultCard_ = makeCard();
    // This widget and its layout stay for the pane's lifetime; render() empties and refills the
    // layout, and the card remains hidden until the first result.
    resultContent_ = new QWidget;
    resultStack_ = new QVBoxLayout(resultContent_);
    resultStack_->setContentsMargins(0, 0, 0, 0);
    resultStack_->setSpacing(8);
    resultCard_->contain(resultContent_, 18);
    resultCard_->hide();
    column->addWidget(resultCard_);

    // 7.-9. Past checks and the detail of the selected one.
    column->addWidget(eyebrowLabel(text("Past checks from this computer")));
    paged_ = new PagedTableCard(text("Past Cloud Checks"));
    buildTable();
    column->addWidget(paged_);
    detailCard_ = buildDetailCard();
    column->addWidget(detailCard_);
}

QWidget* CloudCheckPane::buildSubmitRow() {
    submitField_ = new CleanTextField;
    submitField_->setPlaceholderText(text("Paste a link to check"));
    submitField_->setLeadingSymbol(QStringLiteral("link"));
    submitField_->setAccessibleName(text("Enter a link for passive domain intelligence"));
    submitField_->setFixedWidth(340);
    // Return and the button lead to the same submit(). During a check the field is disabled, so
    // stopping is left to the button.
    connect(submitField_, &QLineEdit::returnPressed, this, [this] { submit(); });

    submitButton_ = new PillButton(buttonTitle(), PillButton::Style::primary, 32);
    submitButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    submitButton_->setGlyph(QStringLiteral("icloud.and.arrow.up"), 12);
    submitButton_->setAccessibleName(text("Check this link\u2019s public domain"));
    connect(submitButton_, &QAbstractButton::clicked, this, [this] { submit(); });

    spinner_ = new ProgressSpinner;
    spinner_->setFixedSize(16, 16);
    spinner_->hide();
    // Takes the width left over in the button's row, which keeps the button and the spinner
    // together at its start.
    auto* spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The button and the spinner beside the field while they fit the column, under it otherwise.
    auto* field = new FormRow({submitField_}, 44, 8);
    auto* button = new FormRow({submitButton_, spinner_, spacer}, 44, 8);
    // The minimum width passed here is the 340 fixed above, so setFixedWidth() has to come before
    // this line.
    submitRow_ = new ReflowRow(field, button, submitField_->minimumWidth(), 8);
    submitRow_->setMainKeepsItsWidth();
    return submitRow_;
}

// The label, the button and the row around them are hidden separately. showStatus() has to show
// the label and the row each time and decides on the button by the message; a hidden row takes no
// room in the column.
QWidget* CloudCheckPane::buildStatusRow() {
    statusLabel_ = paneWrapping({}, 11.5, Theme::danger);
    statusLabel_->hide();
    updateButton_ = new PillButton(text("Check for Updates"), PillButton::Style::quiet, 32);
    updateButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(updateButton_, &QAbstractButton::clicked, this, [this] { checkForUpdates(); });
    updateButton_->hide();
    statusRow_ = new QWidget;
    auto* row = new QHBoxLayout(statusRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(statusLabel_, 0, Qt::AlignVCenter);
    row->addWidget(updateButton_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    statusRow_->hide();
    return statusRow_;
}

// The message is empty and the setup button hidden until applyGate() fills them in. The caption
// below is fixed, as it holds for whatever reason closes the gate.
CardSurface* CloudCheckPane::buildGateCard() {
    CardSurface* card = makeCard();
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    // The well keeps to the leading edge (a decoration centres itself in the room it is given).
    auto* well = new QHBoxLayout;
    well->setContentsMargins(0, 0, 0, 0);
    well->addItem(new IconWell(content, QStringLiteral("cloud.fill"), Theme::verdictCloud, 30, false, 13.5));
    well->addStretch(1);
    stack->addLayout(well);
    gateMessage_ = paneWrapping({}, 13, Theme::ink);
    stack->addWidget(gateMessage_);
    gateSetupButton_ = new PillButton(text("Finish Setup"), PillButton::Style::primary, 32);
    gateSetupButton_->setAccessibleName(text("Run setup again to accept the network disclosure"));
    connect(gateSetupButton_, &QAbstractButton::clicked, this, [this] { finishSetup(); });
    gateSetupButton_->hide();
    stack->addWidget(gateSetupButton_, 0, Qt::AlignLeft);
    stack->addWidget(PaneUI::caption(
        text("Checking on this computer is unaffected \u2014 every link is still checked locally."), measure));
    card->contain(content, 18);
    card->hide();
    return card;
}

// MARK: Submitting

QString CloudCheckPane::submittedText(const QString& fieldText) {
    const QString trimmed = fieldText.trimmed();
    if (trimmed.isEmpty()) return {};
    // Text that carries "://" anywhere goes as it is; anything else is taken for a web address.
    if (trimmed.contains(QStringLiteral("://"))) return trimmed;
    return QStringLiteral("https://") + trimmed;
}

// One entry for starting and stopping: running_ decides which. Starting checks the host and the
// text first, then takes a new number, switches the row to its busy look and hands the link to the
// host. The answer comes back through finish().
void CloudCheckPane::submit() {
    if (running_) {
        // Stop waiting: the answer of the request under way becomes stale and is ignored, here and
        // by the application, which neither records nor announces it.
        ++flight_;
        running_ = false;
        submitField_->setEnabled(true);
        setInFlight(false);
        showStatus(text("Stopped waiting for Cloud Check. An answer that arrives now is ignored."), false, false);
        return;
    }
    // Without a host there is nobody to ask, and the call ends without a message. Stopping is
    // handled above this check and does not need the host.
    if (host_ == nullptr) return;
    const QString link = submittedText(submitField_->text());
    // Left before flight_ or the cards are touched, so an earlier result stays on screen beside
    // the message.
    if (link.isEmpty()) {
        showStatus(text("Enter a link to check."), true, false);
        return;
    }
    // Each start and each stop raises flight_, and an answer counts only while its number is the
    // current one. A check started as 5 and then stopped leaves flight_ at 6, so its late answer
    // with 5 is dropped; the next check gets 7.
    const std::uint64_t generation = ++flight_;
    running_ = true;
    submitField_->setEnabled(false);
    setInFlight(true);
    // The previous message and result go away now, so they cannot be taken for the outcome of the
    // link being checked.
    statusLabel_->hide();
    updateButton_->hide();
    statusRow_->hide();
    resultCard_->hide();
    Announce::post(text("Checking in the Cloud\u2026"), window(), false);

    // The pane can be destroyed before the answer arrives; the guarded pointer is then null, and
    // both callbacks notice it.
    QPointer<CloudCheckPane> self(this);
    // Called after the number, running_ and the widgets are set, so even an answer given from
    // within this call would find the pane ready. The last argument tells the host whether the
    // answer is still wanted: false once the pane is gone or flight_ has moved on.
    host_->submitCloudCheck(
        link.toStdString(), true,
        [self, generation](const CloudCheck::Answer& answer) {
            if (self) self->finish(generation, answer);
        },
        [self, generation] { return self && self->flight_ == generation; });
}

void CloudCheckPane::finish(std::uint64_t generation, const CloudCheck::Answer& answer) {
    // Stopped, or another check started since: nothing on screen changes.
    if (generation != flight_) return;
    // The input row returns to idle before the outcome is looked at, so a result and every kind of
    // error leave the pane ready for another try.
    running_ = false;
    submitField_->setEnabled(true);
    setInFlight(false);
    // A result takes precedence; the error is read only when there is none.
    if (answer.result) {
        render(*answer.result);
        refresh();
        Announce::post(text("Cloud Check finished"), window(), false);
        return;
    }
    // Three kinds become a line of status text, and of these only an answer in an unknown form
    // offers the update button, since a newer version may understand it. A refusal closes the
    // input instead.
    switch (answer.error.kind) {
    case CloudCheck::CheckError::Kind::unavailable:
        showStatus(text("Cloud Check needs the server and it isn\u2019t reachable. Check your connection and try "
                        "again."),
                   true, false);
        break;
    case CloudCheck::CheckError::Kind::unexpectedResponse:
        showStatus(text("Cloud Check answered in a form this version doesn\u2019t understand. Check for updates and "
                        "try again."),
                   true, true);
        break;
    case CloudCheck::CheckError::Kind::localOnly:
        showStatus(text("Glintwatch could not safely reduce this link to a public registrable domain, so nothing "
                        "was sent."),
                   true, false);
        break;
    case CloudCheck::CheckError::Kind::refused: {
        const QString message = QString::fromStdString(answer.error.message);
        // The gate card takes the place of the input row until applyGate() is called without a
        // gate. It offers no setup, as this gate comes from the answer and not from the pane's
        // availability.
        applyGate(Gate{message, false});
        // applyGate() announces nothing, unlike showStatus(), so the message is posted here.
        Announce::post(message, window(), true);
        break;
    }
    }
}

// Changes only the button and the spinner. The callers set running_ and the field themselves and
// must keep them in step, because submit() goes by running_ and not by the button's title.
void CloudCheckPane::setInFlight(bool inFlight) {
    submitButton_->setText(inFlight ? text("Cancel") : buttonTitle());
    submitButton_->setAccessibleName(inFlight ? text("Stop waiting for this Cloud Check")
                                              : text("Check this link\u2019s public domain"));
    // Stays enabled during a check, since the button is then the way to stop it.
    submitButton_->setEnabled(true);
    submitButton_->restyle();
    if (inFlight) {
        spinner_->show();
        spinner_->startAnimation();
    } else {
        spinner_->stopAnimation();
        spinner_->hide();
    }
}

// Shows a message under the input and also announces it, so callers need no announcement of their
// own. The error flag picks the colour and is passed on with the announcement.
void CloudCheckPane::showStatus(const QString& message, bool isError, bool offerUpdate) {
    setWrappingText(statusLabel_, message, 11.5, isError ? Theme::danger : Theme::inkSoft);
    statusLabel_->show();
    // The button appears only when it is asked for and the host has an update controller. The host
    // is tested before it is used, so a pane without one shows the message alone.
    updateButton_->setVisible(offerUpdate && host_ != nullptr && host_->updates().controller() != nullptr);
    statusRow_->show();
    Announce::post(message, window(), isError);
}

// MARK: Gate

std::optional<CloudCheckPane::Gate> CloudCheckPane::currentGate() const {
    // No gate can mean two things: Cloud Check is available, or there is no host yet to ask. In
    // both cases the input row is shown.
    if (host_ == nullptr) return std::nullopt;
    const CloudCheckPaneAvailability availability = host_->cloudCheckAvailability();
    if (availability == CloudCheckPaneAvailability::available) return std::nullopt;
    // Of the states that close the pane, only needsSetup brings the setup button, because running
    // setup again resolves that one.
    return Gate{QString::fromStdString(cloudCheckPaneGateText(availability)),
                availability == CloudCheckPaneAvailability::needsSetup};
}

// Leaves exactly one of the input row and the gate card unhidden. The status line and the result
// card are not touched, so a result already on screen stays there when a gate closes the input.
void CloudCheckPane::applyGate(const std::optional<Gate>& gate) {
    gate_ = gate;
    if (!gate) {
        submitRow_->show();
        gateCard_->hide();
        return;
    }
    setWrappingText(gateMessage_, gate->text, 13, Theme::ink);
    // Set for each gate, so a button shown for an earlier one does not remain on a gate that
    // offers no setup.
    gateSetupButton_->setVisible(gate->offersSetup);
    submitRow_->hide();
    gateCard_->show();
}

void CloudCheckPane::finishSetup() {
    // Only opens the setup; the gate is not lifted here and stays until applyGate() runs again.
    if (host_ != nullptr) host_->showOnboarding();
}

void CloudCheckPane::checkForUpdates() {
    if (host_ != nullptr) host_->checkForUpdates();
}

// MARK: Result

void CloudCheckPane::render(const CloudCheck::Result& result) {
    // Everything in the card is made again for each answer.
    clearLayout(resultStack_);
    QWidget* content = resultContent_;
    QVBoxLayout* stack = resultStack_;
    // Emptied along with the layout. Each text is added in the order it is shown, so the list
    // matches the card: heading, domain, age, then the notes.
    resultTexts_.clear();

    auto* heading = new QHBoxLayout;
    heading->setSpacing(12);
    heading->addItem(new IconWell(content, QStringLiteral("cloud.fill"), Theme::verdictCloud, 30, false, 13.5));
    const QString headingText = text("What Cloud Check found");
    heading->addWidget(PaneUI::cardHeading(headingText), 1, Qt::AlignVCenter);
    stack->addLayout(heading);
    resultTexts_ << headingText;

    // The domain comes from the service's answer: shown literally, and selectable.
    const QString domainLine =
        QString::fromStdString(TF("Public registrable domain: %@", outside(result.registrableDomain).toStdString()));
    AttributedText domainText(domainLine, Fonts::system(11.5, QFont::DemiBold), Theme::ink);
    // A domain has no spaces to break at, so a long one wraps between characters and does not run
    // out of the card.
    domainText.setLineBreak(AttributedText::LineBreak::characterWrap);
    auto* domain = new SelectableText(domainText, measure, 0);
    domain->setFixedHeight(int(domain->fittedHeight()));
    domain->setObjectName(QStringLiteral("cloudCheckResultDomain"));
    stack->addWidget(domain);
    resultTexts_ << domainLine;

    // No age, an age of 0 and other ages are worded separately: 0 reads "registered today" and not
    // "0 days ago", and a missing value is said to be unknown and not taken for 0.
    QString age;
    if (!result.domainAgeDays) age = text("How old the domain is could not be determined.");
    else if (*result.domainAgeDays == 0) age = text("The domain was registered today.");
    else age = QString::fromStdString(TP("The domain was registered %d days ago.", *result.domainAgeDays));
    stack->addWidget(findingRow(QStringLiteral("calendar"), age, Theme::ink));
    resultTexts_ << age;
    // The notes come with the answer too and pass through outside() like the domain. They keep
    // their order, and without any the card ends with the age.
    for (const std::string& note : result.notes) {
        const QString shown = outside(note);
        stack->addWidget(findingRow(QStringLiteral("info.circle"), shown, Theme::ink));
        resultTexts_ << shown;
    }

    // Shown last, when the content is complete; submit() hides the card again at the next check.
    resultCard_->show();
}

// One line of the result: a symbol and a wrapping text. Both are aligned to the top, so the symbol
// stays at the first line when the text wraps. The colour applies to the text alone, as
// FindingSymbol uses its own.
QWidget* CloudCheckPane::findingRow(const QString& symbol, const QString& value, DynamicColor color) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(new FindingSymbol(symbol), 0, Qt::AlignTop);
    layout->addWidget(paneWrapping(value, 11.5, color), 0, Qt::AlignTop);
    layout->addStretch(1);
    return row;
}

}  // namespace gw
