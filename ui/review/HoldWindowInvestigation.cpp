// The hold window's investigations: the Cloud Check and Flight Check buttons offered by the host's
// three-state answers, the Cloud Check exchange with its status line and its result in the details,
// and the Flight Check request. The window sends nothing itself: the host applies the network
// disclosure, policy and the link checks before anything leaves this computer.
#include <QAbstractButton>
#include <QPointer>
#include <QScrollArea>

#include "app/windows/HoldHost.h"
#include "stores/Localization.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/OutsideText.h"
#include "ui/kit/PillButton.h"
#include "ui/kit/Announce.h"
#include "ui/kit/Theme.h"
#include "ui/review/HoldLayout.h"
#include "ui/review/HoldWindow.h"
#include "ui/review/ProgressSpinner.h"

namespace gw {

using holdlayout::bottom;
using holdlayout::fittedLabel;
using holdlayout::plain;

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// The Flight Check symbol: a stack of rectangles with small stars.
const QString flightGlyph = QStringLiteral("sparkles.rectangle.stack");

// Filled by position in investigationButtons, so the field order matters: tooltip and
// accessibleName are both strings, and swapping them would still compile.
struct ButtonFace {
    QString title;
    QString glyph;
    bool enabled = false;
    QString tooltip;
    QString accessibleName;
};

AttributedText sentence(const QString& text, DynamicColor color = Theme::inkSoft) {
    AttributedText styled = plain(text, Fonts::system(13), color);
    styled.setLineBreak(AttributedText::LineBreak::wordWrap);
    return styled;
}

}  // namespace

// Turns a failed check into the sentence shown in the status line and announced. A refusal carries
// its own wording in the error and is passed on as it came, while the other kinds have fixed,
// localized texts. The empty string at the end is reached only by a value outside the enumerators.
QString HoldWindow::cloudFailureMessage(const CloudCheck::CheckError& error) {
    switch (error.kind) {
    case CloudCheck::CheckError::Kind::unavailable:
        return q(T("Cloud Check needs the server and it isn\u2019t reachable. Check your connection and try again."));
    case CloudCheck::CheckError::Kind::unexpectedResponse:
        return q(T("Cloud Check answered in a form this version doesn\u2019t understand. Check for updates and try "
                   "again."));
    case CloudCheck::CheckError::Kind::localOnly:
        return q(T("Glintwatch could not safely reduce this link to a public registrable domain, so nothing was "
                   "sent."));
    case CloudCheck::CheckError::Kind::refused:
        return q(error.message);
    }
    return {};
}

// An unknown age and an age of zero are different answers: no value says the age could not be
// determined, 0 says registered today, and 12 goes to the counted sentence with 12 as its number.
QString HoldWindow::cloudAgeSentence(std::optional<int> domainAgeDays) {
    if (!domainAgeDays) return q(T("How old the domain is could not be determined."));
    if (*domainAgeDays == 0) return q(T("The domain was registered today."));
    return q(TP("The domain was registered %d days ago.", *domainAgeDays));
}

// Makes the buttons afresh from the host's current answers, Cloud Check before Flight Check, and
// records those answers in offeredCloud_ and offeredFlight_. A hidden check gets no button, so its
// pointer stays null and the returned list may be empty.
std::vector<PillButton*> HoldWindow::investigationButtons() {
    cloudButton_ = nullptr;
    flightButton_ = nullptr;
    // Reset before the host is looked at, so that without a host the recorded offers still agree
    // with there being no buttons.
    offeredCloud_ = HoldCloudCheckAvailability::hidden();
    offeredFlight_ = HoldFlightCheckAvailability::hidden();
    std::vector<PillButton*> made;
    if (!host_) return made;

    const auto makeButton = [this](const ButtonFace& face, void (HoldWindow::*action)()) {
        auto* button = new PillButton(face.title, PillButton::Style::quiet, 32, container_);
        button->setGlyph(face.glyph, 12);
        button->setToolTip(face.tooltip);
        button->setAccessibleName(face.accessibleName);
        button->setFocusPolicy(Qt::StrongFocus);
        button->setEnabled(face.enabled);
        // A null action makes a button that only informs. Passing this as the context drops the
        // connection when the window is destroyed.
        if (action) connect(button, &QAbstractButton::clicked, this, [this, action] { (this->*action)(); });
        return button;
    };

    const HoldCloudCheckAvailability cloud = host_->holdCloudCheckAvailability();
    offeredCloud_ = cloud;
    // A held result turns the button into a disabled "complete" mark only while the host still
    // says available. If the host now says unavailable, the branch with its reason wins, though
    // buildCloudResultSection still shows the result.
    if (cloud.kind == HoldCloudCheckAvailability::Kind::available && cloudResult_) {
        const QString where = q(T("The result is in the details below."));
        cloudButton_ = makeButton({q(T("Cloud Check complete")), QStringLiteral("checkmark.icloud"), false, where,
                                   q(T("Cloud Check complete. The result is in the details below."))},
                                  nullptr);
    } else if (cloud.kind == HoldCloudCheckAvailability::Kind::available) {
        // Disabled only while a check runs. After a failure the state is failed, not checking, so
        // the button is enabled and the user can try again.
        cloudButton_ = makeButton(
            {q(T("Check in the Cloud")), QStringLiteral("icloud"), cloudState_.kind != CloudState::Kind::checking,
             q(T("Sends only the public registrable domain for passive registration-age intelligence. The full link "
                 "stays on this computer.")),
             q(T("Check this link\u2019s public domain."))},
            &HoldWindow::checkInCloud);
    } else if (cloud.kind == HoldCloudCheckAvailability::Kind::unavailable) {
        // The reason serves as both tooltip and accessible name, so a screen reader user also
        // learns why the button is disabled.
        cloudButton_ = makeButton(
            {q(T("Check in the Cloud")), QStringLiteral("icloud"), false, q(cloud.reason), q(cloud.reason)}, nullptr);
    }
    if (cloudButton_) made.push_back(cloudButton_);

    const HoldFlightCheckAvailability flight = host_->holdFlightCheckAvailability();
    offeredFlight_ = flight;
    if (flight.kind == HoldFlightCheckAvailability::Kind::available) {
        flightButton_ = makeButton(
            {q(T("Flight Check\u2026")), flightGlyph, true,
             q(T("Request one isolated remote-browser visit of this exact address. You will see the full disclosure "
                 "and must confirm before the address is sent.")),
             q(T("Open the Flight Check disclosure for this exact address."))},
            &HoldWindow::requestFlightCheck);
    } else if (flight.kind == HoldFlightCheckAvailability::Kind::unavailable) {
        flightButton_ =
            makeButton({q(T("Flight Check\u2026")), flightGlyph, false, q(flight.reason), q(flight.reason)}, nullptr);
    }
    if (flightButton_) made.push_back(flightButton_);
    return made;
}

void HoldWindow::checkInCloud() {
    if (!dissected_ || !holdID_ || !host_ || decided_) return;
    // The button is disabled while a check runs and once a result is held.
    if (cloudState_.kind == CloudState::Kind::checking || cloudResult_) return;
    // Asked again at the click, because the host's answer may have changed since the button was
    // made.
    if (host_->holdCloudCheckAvailability().isAvailable()) submitCloudCheck();
}

void HoldWindow::submitCloudCheck() {
    if (!holdID_ || !dissected_ || !host_) return;
    // Set before the rebuild, which needs it to draw the disabled button and the spinner, and
    // before the host is called, so that an answer delivered during that call is not overwritten
    // by checking.
    cloudState_ = CloudState{CloudState::Kind::checking, {}};
    // The Cloud Check button is now disabled, so the focus falls to "More details".
    rebuild(LogicalFocus::cloud);
    announce(q(T("Checking in the Cloud\u2026")), Announcer::mediumPriority);
    const QUuid id = *holdID_;
    // The answer may come after the window is gone or has moved on to another hold. The weak
    // pointer covers the first case, and the copied id lets takeCloudAnswer recognise the second.
    QPointer<HoldWindow> weak(this);
    host_->holdSubmitCloudCheck(id, dissected_->original, [weak, id](const CloudCheck::Answer& answer) {
        if (weak) weak->takeCloudAnswer(id, answer);
    });
}

void HoldWindow::takeCloudAnswer(const QUuid& holdID, const CloudCheck::Answer& answer) {
    // An answer for another hold, or for a hold already answered, changes nothing.
    if (!holdID_ || *holdID_ != holdID || decided_) return;
    QString text;
    int priority = Announcer::mediumPriority;
    if (answer.result) {
        // Back to idle, so the status line takes no room and cloudResult_ alone stands for the
        // finished check.
        cloudState_ = CloudState{};
        cloudResult_ = *answer.result;
        detailsVisible_ = true;
        text = q(T("Cloud Check finished. Details are shown."));
    } else {
        text = cloudFailureMessage(answer.error);
        cloudState_ = CloudState{CloudState::Kind::failed, text};
        priority = Announcer::highPriority;
    }
    rebuild(LogicalFocus::cloud);
    // Must follow the rebuild, since buildCloudResultSection sets this label while laying out the
    // details.
    if (answer.result && cloudResultEyebrow_) scrollView_->ensureWidgetVisible(cloudResultEyebrow_, 0, 0);
    announce(text, priority);
}

// Keeps no state of its own: the button stays enabled after a request, and each accepted click
// passes the hold's id and its exact address to the host.
void HoldWindow::requestFlightCheck() {
    if (!holdID_ || !dissected_ || !host_ || decided_) return;
    if (!host_->holdFlightCheckAvailability().isAvailable()) return;
    host_->holdDidRequestFlightCheck(*holdID_, dissected_->original);
}

// Takes the y where the content above ends and returns the y where its own ends. Idle returns y
// unchanged and so leaves no gap.
double HoldWindow::buildCloudStatusLine(double y) {
    const double W = width_;
    switch (cloudState_.kind) {
    case CloudState::Kind::idle:
        return y;
    case CloudState::Kind::checking: {
        auto* spinner = new ProgressSpinner(container_);
        const double top = y + 16;
        spinner->setGeometry(QRectF(48, top, 16, 16).toRect());
        spinner->startAnimation();
        spinner->show();
        cloudProgress_ = spinner;
        // The text starts 8 past the spinner (48 + 16 + 8 = 72), and W - 120 leaves 48 free on the
        // right. With y = 100 the spinner spans 116 to 132, the text starts at 115, and 132 is
        // returned.
        fittedLabel(plain(q(T("Checking in the Cloud\u2026")), Fonts::system(13), Theme::inkSoft), 72, top - 1, W - 120,
                    container_);
        return top + 16;
    }
    case CloudState::Kind::failed: {
        AttributedLabel* label =
            fittedLabel(sentence(cloudState_.message, Theme::danger), 48, y + 16, W - 96, container_);
        // The message wraps, so the end is measured from the label instead of being a fixed height
        // as for the spinner.
        return bottom(label);
    }
    }
    return y;
}

// Like the status line, returns y unchanged when there is nothing to show.
double HoldWindow::buildCloudResultSection(double y) {
    if (!cloudResult_) return y;
    const double W = width_;
    cloudResultEyebrow_ = fittedLabel(Theme::eyebrow(q(T("Cloud Check result"))), 24, y + 16, W - 48, container_);
    cloudResultEyebrow_->setAccessibleName(q(T("Cloud Check result")));
    detailViews_.push_back(cloudResultEyebrow_);
    y = bottom(cloudResultEyebrow_) + 6;
    // The domain and the notes come from the answer, so they pass through OutsideText::visible
    // before display. The age sentence is the program's own text around a number and does not need
    // it.
    y = detailRow(q(T("Registrable domain")), OutsideText::visible(q(cloudResult_->registrableDomain)), y);
    y = detailSentence(sentence(cloudAgeSentence(cloudResult_->domainAgeDays)), y) + 6;
    for (const std::string& note : cloudResult_->notes) {
        y = detailSentence(sentence(OutsideText::visible(q(note))), y) + 6;
    }
    return y;
}

}  // namespace gw
