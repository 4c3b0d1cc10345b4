/*
 * Moves holds between one shown slot and a bounded waiting line. putFirst and putShownBack leave
 * the slot empty, so showNext must follow to fill it. An answer carrying another hold's id takes
 * nothing.
 */
#include "app/controller/HoldQueue.h"

#include <utility>

namespace gw {

bool HoldQueue::putFirst(HeldLink hold) {
    const std::size_t room = waiting_.capacity() - waiting_.count();
    // With one on show, both holds enter the line: at 31 of 32 waiting, room is 1 and the call is
    // refused, so neither prepend below can fail.
    if (room < (shown_ ? 2u : 1u)) return false;
    if (shown_) {
        (void)waiting_.prepend(std::move(*shown_));
        shown_.reset();
    }
    (void)waiting_.prepend(std::move(hold));
    return true;
}

std::optional<QUuid> HoldQueue::showNext() {
    if (shown_ || waiting_.empty()) return std::nullopt;
    shown_ = waiting_.removeFirst();
    return shown_->id;
}

HeldLink* HoldQueue::shown(const QUuid& id) {
    return shown_ && shown_->id == id ? &*shown_ : nullptr;
}

std::optional<HeldLink> HoldQueue::finish(const QUuid& id) {
    if (!shown(id)) return std::nullopt;
    return takeShown();
}

bool HoldQueue::putShownBack() {
    if (!shown_ || waiting_.count() >= waiting_.capacity()) return false;
    (void)waiting_.prepend(std::move(*shown_));
    shown_.reset();
    return true;
}

HeldLink* HoldQueue::find(const QUuid& id) {
    if (HeldLink* on = shown(id)) return on;
    return waiting_.findFirst([&](const HeldLink& hold) { return hold.id == id; });
}

std::optional<HeldLink> HoldQueue::takeShown() {
    std::optional<HeldLink> taken = std::move(shown_);
    // Moving from an optional leaves it engaged; without the reset, shown_ would still count as on
    // show.
    shown_.reset();
    return taken;
}

}  // namespace gw
