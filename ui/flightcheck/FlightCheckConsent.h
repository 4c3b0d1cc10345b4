// The disclosure shown before the exact address of a link leaves this computer for a Flight Check,
// and the user's answer to it. Consent is given only by "Send and Inspect in Isolation"; Cancel is
// the default, and every other way of ending the alert is a refusal.
//
// The alert is window-modal and answers through a callback: no nested event loop runs while it is
// up, so stop(), forwarded links and timers go on meanwhile and the caller must test, when the
// answer comes, whether it still concerns the check it asked for.
#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <string>

#include "online/flightcheck/Session.h"
#include "ui/kit/Alerts.h"

class QWidget;

namespace gw {

class FlightCheckConsent {
public:
    // The answer index that means consent.
    static constexpr int sendButton = 1;
    // The width of the disclosure column.
    static constexpr int columnWidth = 540;
    // The address shows this many lines at most and scrolls beyond them.
    static constexpr int addressLines = 12;

    // The alert for an address under an availability answer, its accessory made anew; nothing when
    // the answer lacks its allowance, processor name, scanner region or retention.
    static std::optional<Alert> alert(const std::string& exactURL, const FlightCheck::Availability& availability);

    // The seven paragraphs of the disclosure joined by blank lines; empty when a term is missing.
    static QString disclosure(const FlightCheck::Availability& availability);

    // Shows the alert over `parent` and calls `answer` once with whether the user consented; an
    // availability answer without its terms answers no at once, showing nothing. `accessory`, when
    // given, receives the alert's accessory so the caller can close the alert.
    static void confirm(const std::string& exactURL, const FlightCheck::Availability& availability, QWidget* parent,
                        std::function<void(bool)> answer, QPointer<QWidget>* accessory = nullptr);
};

}  // namespace gw
