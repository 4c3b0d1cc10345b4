#include "ui/flightcheck/FlightCheckConsent.h"

#include <QFontMetrics>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

#include "stores/Localization.h"
#include "ui/flightcheck/FlightCheckText.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/OutsideText.h"
#include "ui/kit/OverlayScroller.h"
#include "ui/kit/Theme.h"

namespace gw {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

bool hasTerms(const FlightCheck::Availability& availability) {
    return availability.allowance && availability.processorName && availability.region && availability.retentionSeconds;
}

}  // namespace

QString FlightCheckConsent::disclosure(const FlightCheck::Availability& availability) {
    if (!hasTerms(availability)) return {};
    const FlightCheck::Allowance& allowance = *availability.allowance;
    const long long minutes = *availability.retentionSeconds / 60;
    const long long visits = std::min(allowance.visitsMonthRemaining, allowance.visitsDayRemaining);
    const long long attempts = std::min(allowance.attemptsMonthRemaining, allowance.attemptsDayRemaining);
    // The processor and region are the service's own words: shown, never obeyed.
    const std::string processor = OutsideText::visible(q(*availability.processorName)).toStdString();
    const std::string region = OutsideText::visible(q(*availability.region)).toStdString();
    const std::string paragraphs[] = {
        TF("Processor: %@. Scanner region: %@.", processor, region),
        TF("Glintwatch captures redirect, header, page text, DOM, screenshot, network, and bounded attempted-download "
           "evidence. Target-derived data in Glintwatch-controlled systems is cryptographically erased after delivery "
           "or within %d minutes, whichever comes first.",
           minutes),
        T("The visit may consume a password-reset, sign-in, invitation, unsubscribe, or other one-time link. It may "
          "fire analytics, notify the sender, contact third parties, or cause effects from a GET request."),
        T("No personal browser cookies, saved credentials, or existing session are sent. Glintwatch will not enter "
          "credentials, submit forms, approve prompts, launch external apps, or run downloads."),
        T("The destination and third parties see the scanner\u2014not your browser\u2014but they may keep their own "
          "request logs under their policies. Glintwatch cannot erase those observations."),
        T("A report describes one visit from one scanner vantage. It cannot prove that a page is safe, and a site may "
          "cloak, change, require login, or behave differently on this computer."),
        TF("Allowance shown now: %d visits and %d accepted attempts remain at the tighter daily/monthly limit. "
           "Admission is authoritative. Once navigation is committed, one check is used even if the report is "
           "incomplete or you cancel.",
           visits, attempts),
    };
    QString text;
    for (const std::string& paragraph : paragraphs) {
        if (!text.isEmpty()) text += QStringLiteral("\n\n");
        text += q(paragraph);
    }
    return text;
}

std::optional<Alert> FlightCheckConsent::alert(const std::string& exactURL, const FlightCheck::Availability& availability) {
    if (!hasTerms(availability)) return std::nullopt;
    Alert alert;
    alert.style = Alert::Style::warning;
    alert.message = q(T("Send this exact address for Flight Check?"));
    alert.informativeText =
        q(T("Flight Check is a real, one-time visit from an isolated remote browser. Review the complete disclosure "
            "below. Glintwatch will not send the address unless you choose Send and Inspect in Isolation."));
    alert.buttons = {q(T("Cancel")), q(T("Send and Inspect in Isolation"))};
    alert.returnButton = 0;
    alert.escapeButton = 0;
    alert.modality = Alert::Modality::window;

    auto* container = new QWidget;
    container->setObjectName(QStringLiteral("flightCheckConsentDisclosure"));
    auto* stack = new QVBoxLayout(container);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);
    const QString addressHeading = q(T("Exact address that will be sent"));
    auto* heading = new FlightCheckText(addressHeading, Fonts::system(13.5, QFont::DemiBold), Theme::ink);
    heading->setObjectName(QStringLiteral("consentHeading"));
    auto* address = new FlightCheckText(OutsideText::visible(q(exactURL)), Fonts::monospaced(11), Theme::ink,
                                        FlightCheckText::Wrap::anywhere);
    address->setObjectName(QStringLiteral("consentAddress"));
    address->setAccessibleName(addressHeading);
    auto* terms = new FlightCheckText(disclosure(availability), Fonts::system(13), Theme::inkSoft);
    terms->setObjectName(QStringLiteral("consentDisclosure"));
    // The container takes the column's fitting size, so the alert is never laid out shorter.
    // A very long address scrolls within a dozen lines, so the buttons stay on the screen.
    const int addressCap = addressLines * QFontMetrics(Fonts::monospaced(11)).lineSpacing() + 2;
    int height = 2 * stack->spacing();
    for (FlightCheckText* label : {heading, address, terms}) {
        int fitting = label->heightForWidth(columnWidth);
        if (label == address && fitting > addressCap) {
            fitting = addressCap;
            address->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
            OverlayScroller::apply(address);
        }
        label->setFixedSize(columnWidth, fitting);
        stack->addWidget(label);
        height += fitting;
    }
    container->setFixedSize(columnWidth, height);
    alert.accessory = container;
    return alert;
}

void FlightCheckConsent::confirm(const std::string& exactURL, const FlightCheck::Availability& availability,
                                 QWidget* parent, std::function<void(bool)> answer, QPointer<QWidget>* accessory) {
    std::optional<Alert> made = alert(exactURL, availability);
    if (!made) {
        if (answer) answer(false);
        return;
    }
    if (accessory) *accessory = made->accessory;
    Dialogs::alerts().present(*made, parent, [answer = std::move(answer)](int index) {
        if (answer) answer(index == sendButton);
    });
}

}  // namespace gw
