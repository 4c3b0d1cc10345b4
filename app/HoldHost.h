// The application controller's face toward the hold window: how the window reports the user's
// choice about the hold it shows. The window holds its host without owning it.
#pragma once

#include <QUuid>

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
};

}  // namespace gw
