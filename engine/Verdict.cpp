#include "engine/Verdict.h"

#include <algorithm>

#include "engine/Checks.h"

namespace gw {
namespace {

int rank(Signal::Kind kind) {
    switch (kind) {
    case Signal::Kind::knownBad: return 0;
    case Signal::Kind::embeddedDestination: return 1;
    default: return static_cast<int>(kind) + 1;
    }
}

}  // namespace

std::vector<Signal> Verdict::ordered(std::vector<Signal> signals) {
    // At most seven signals: a stable insertion sort, without the buffer std::stable_sort takes.
    for (std::size_t i = 1; i < signals.size(); ++i) {
        for (std::size_t j = i; j > 0 && rank(signals[j].kind) < rank(signals[j - 1].kind); --j) {
            std::swap(signals[j], signals[j - 1]);
        }
    }
    return signals;
}

std::optional<std::vector<Signal>> Verdict::decide(const DissectedURL& link, const TrustQuery& trusted,
                                                   const ThreatLists& lists, bool holdShorteners,
                                                   bool allowTrustedBypass) {
    // The checks always run in full first, so a trusted link costs the same as any other.
    std::vector<Signal> signals = Checks::run(link, lists);

    const bool alwaysHold = std::any_of(signals.begin(), signals.end(), [](const Signal& s) {
        return s.kind == Signal::Kind::knownBad || s.kind == Signal::Kind::embeddedDestination;
    });
    if (alwaysHold) return ordered(std::move(signals));

    if (allowTrustedBypass && link.registrableDomain) {
        const auto canonical = DissectedURL::canonicalASCIIHost(*link.registrableDomain);
        if (canonical && trusted.contains(*canonical)) return std::nullopt;
    }
    if (!holdShorteners) {
        std::erase_if(signals, [](const Signal& s) { return s.kind == Signal::Kind::shortener; });
    }
    if (signals.empty()) return std::nullopt;
    return ordered(std::move(signals));
}

}  // namespace gw
