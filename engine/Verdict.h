// The engine's single decision point: the seven checks on a dissected link, then the trusted
// sites and the shortener setting. Nothing means open quietly; otherwise the signals to hold the
// link with, in display order.
#pragma once

#include <optional>
#include <vector>

#include "engine/DissectedURL.h"
#include "engine/Signal.h"
#include "engine/ThreatLists.h"
#include "engine/TrustQuery.h"

namespace gw {

struct Verdict {
    // Known-bad and embedded-destination findings always hold, whatever the trusted sites and the
    // shortener setting say. Otherwise a trusted registrable domain opens quietly when
    // allowTrustedBypass is set, and shortener findings count only when holdShorteners is set.
    // Never returns an empty list. Pure; safe on any thread.
    static std::optional<std::vector<Signal>> decide(const DissectedURL& link, const TrustQuery& trusted,
                                                     const ThreatLists& lists, bool holdShorteners,
                                                     bool allowTrustedBypass);

private:
    friend struct VerdictOrderingProbe;  // tests check the display order directly

    // Stable sort for display: knownBad, embeddedDestination, then the others by their value.
    static std::vector<Signal> ordered(std::vector<Signal> signals);
};

}  // namespace gw
