// The application controller's face toward the hold window: how the window reports the user's
// choice about the hold it shows, and how it asks for Cloud Check and Flight Check. The window
// holds its host without owning it.
#pragma once

#include <QUuid>

#include <functional>
#include <string>

#include "online/cloudcheck/CloudCheck.h"
#include "online/cloudcheck/HoldCheckAvailability.h"
#include "stores/Activity.h"

namespace gw {

class HoldHost {
public:
    virtual ~HoldHost() = default;

    // Go Back, Escape and closing the window before a decision: held-went-back, not opened.
    // Open Anyway: held-opened-anyway, opened. Another hold's id does nothing.
    virtual void finishHold(const QUuid& holdID, Activity::Outcome outcome, bool thenOpen) = 0;
    // Trust This Domain (offered only when the held link has a registrable domain).
    virtual void holdDidTrustDomain(const QUuid& holdID) = 0;

    // Whether the window offers Cloud Check and Flight Check, asked at every rebuild and again
    // when a button is pressed. A host that offers neither need not answer these.
    virtual HoldCloudCheckAvailability holdCloudCheckAvailability() { return HoldCloudCheckAvailability::hidden(); }
    virtual HoldFlightCheckAvailability holdFlightCheckAvailability() { return HoldFlightCheckAvailability::hidden(); }
    // Runs a Cloud Check on the public registrable domain of the held link; the completion runs
    // exactly once on the main thread (at once for a refusal, otherwise later).
    virtual void holdSubmitCloudCheck(const QUuid& holdID, const std::string& linkText,
                                      std::function<void(const CloudCheck::Answer&)> completion) {
        (void)holdID;
        (void)linkText;
        if (completion) completion(CloudCheck::Answer::failure(CloudCheck::CheckError::unavailable()));
    }
    // Opens the Flight Check disclosure for the exact address when the hold is still the active one.
    // The hold stays undecided.
    virtual void holdDidRequestFlightCheck(const QUuid& holdID, const std::string& exactURL) {
        (void)holdID;
        (void)exactURL;
    }
};

}  // namespace gw
