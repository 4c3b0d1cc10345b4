// The hold window as the application controller uses it. Made once by the controller and reused
// for every hold; it starts hidden, decided (inert) and without a hold.
#pragma once

#include <QDateTime>
#include <QUuid>

#include <optional>
#include <string>
#include <vector>

#include "engine/DissectedURL.h"
#include "engine/Signal.h"
#include "online/cloudcheck/CloudCheck.h"

namespace gw {

class HoldHost;

// Everything the window shows about one hold.
struct HoldPresentation {
    QUuid holdID;
    DissectedURL dissected;
    std::vector<Signal> signals;
    std::optional<std::string> sourceApp;  // only when the user lets the source be shown
    bool checkedByHand = false;            // pasted into Check a Link, not clicked
    bool isDemo = false;
    int queuedCount = 0;  // holds waiting behind this one
    // When the link was clicked (or pasted); none for the demonstration.
    std::optional<QDateTime> heldAt;
    // A Cloud Check of this hold that is still running, or its result, from an earlier showing
    // (the hold waited behind another put in front of it).
    bool cloudCheckRunning = false;
    std::optional<CloudCheck::Result> cloudCheckResult;
};

class HoldWindowInterface {
public:
    virtual ~HoldWindowInterface() = default;

    // Sets the host and the hold's fields, marks the window undecided with details collapsed, Cloud
    // Check idle and no Cloud Check result, then rebuilds its content with no control to give focus
    // back to. The host outlives the window.
    virtual void presentHold(HoldHost* host, const HoldPresentation& hold) = 0;
    // The number of holds waiting behind the shown one (below 0 counts as 0); refreshes the caption
    // when it changed while the shown hold is undecided.
    virtual void updateQueueDepth(int waiting) = 0;
    // Whether any hold was presented in this run (the window is centred only the first time).
    virtual bool hasEverPresented() const = 0;
    virtual void setHasEverPresented(bool presented) = 0;
    // Centres the window on the screen.
    virtual void centre() = 0;
    // Makes the window key and brings it to the front (un-minimised) with Go Back as the initial
    // and current focus, scrolled into view.
    virtual void bringToFront() = 0;
    // The same, for "review the waiting hold" asked from outside the window: false (and nothing
    // happens) while no hold is on show or the one on show is already answered, for example while
    // an alert about its answer is still up.
    virtual bool raiseForReview() = 0;
    // A held link the user cannot miss: while a hold is on show undecided, the window comes back
    // into view (un-minimised, in front and key) with the focus where it was; false (and nothing
    // happens) otherwise.
    virtual bool bringBack() { return false; }
    // The host's answers about Cloud Check and Flight Check may have changed (the network
    // disclosure was accepted, a setting or the policy changed): an undecided hold shows the new
    // answers at once, as the next hold would.
    virtual void refreshOffers() {}
    // The hold on show goes back to wait, unanswered (setup comes first): the window hides without
    // telling the host anything, and forgets the hold.
    virtual void withdraw() {}
};

}  // namespace gw
