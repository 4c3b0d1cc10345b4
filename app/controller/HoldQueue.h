// The held links: the one on show in the hold window and those waiting behind it, first in, first
// out (a hold the user asked to see, the demonstration, goes before them). A link that finds the
// queue full is refused; nothing is ever dropped to make room. Main thread only.
#pragma once

#include <QUuid>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/controller/BoundedQueue.h"
#include "app/controller/LinkSource.h"
#include "engine/DissectedURL.h"
#include "engine/Signal.h"
#include "online/cloudcheck/CloudCheck.h"

namespace gw {

// One held link.
struct HeldLink {
    QUuid id;
    DissectedURL url;
    std::vector<Signal> signals;  // display order, never empty
    std::optional<LinkSource> source;
    std::optional<std::string> cloudCheckSummary;
    bool isDemo = false;
    // When the link was held (clicked or pasted).
    std::chrono::system_clock::time_point heldAt{};
    // A Cloud Check asked for this hold: running, or answered with a result. Kept while the hold
    // waits behind another, so that the answer it was spent on is shown when it comes back.
    bool cloudCheckRunning = false;
    std::optional<CloudCheck::Result> cloudCheckResult;
};

class HoldQueue {
public:
    static constexpr std::size_t capacity = 32;

    // Adds a hold behind the others; false (and nothing kept) when the queue is full.
    [[nodiscard]] bool append(HeldLink hold) { return waiting_.append(std::move(hold)); }

    // Puts the hold before every other, to be shown next and at once: the one on show, if any, goes
    // back to wait first in line behind it, and comes back when it has been answered. False (and
    // nothing changes) when the waiting line has no room for both.
    [[nodiscard]] bool putFirst(HeldLink hold);

    // Puts the first waiting hold on show when none is; its id, or nothing when a hold was already
    // on show or none was waiting.
    std::optional<QUuid> showNext();
    // The hold showNext() would put on show; null when none waits.
    const HeldLink* next() const { return waiting_.first(); }

    // The hold on show, whatever its id.
    const std::optional<HeldLink>& shown() const { return shown_; }
    // The hold on show when it is the one `id` names (a window may answer for a hold finished meanwhile).
    HeldLink* shown(const QUuid& id);
    // Takes the hold on show out when it is the one `id` names.
    std::optional<HeldLink> finish(const QUuid& id);
    // Takes the hold on show out, whichever it is.
    std::optional<HeldLink> takeShown();
    // Puts the hold on show back to wait first in line, unanswered; false (and nothing changes)
    // when none is on show or the waiting line is full.
    [[nodiscard]] bool putShownBack();
    // The hold `id` names, on show or waiting; null when it is neither.
    HeldLink* find(const QUuid& id);

    // How many wait behind the one on show.
    std::size_t waitingCount() const { return waiting_.count(); }
    // Whether any hold is on show or waiting, and how many are.
    bool any() const { return shown_.has_value() || !waiting_.empty(); }
    std::size_t count() const { return (shown_ ? 1u : 0u) + waiting_.count(); }

private:
    BoundedQueue<HeldLink> waiting_{capacity};
    std::optional<HeldLink> shown_;
};

}  // namespace gw
