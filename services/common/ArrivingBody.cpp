/*
 * Tracks the time and memory a request body may take while it arrives. began clears the previous
 * request's state, open takes a budget share for the stated size, and count grows that share,
 * handing the current deadline along. Before open and after drop there is no share, and count
 * answers that the bytes fit.
 */
#include "services/common/ArrivingBody.h"

#include <algorithm>
#include <limits>

#include "services/common/GrowingStringBody.h"

namespace gw::services {

namespace {

// While bodyFrom_ holds this, deadline grants no extra time.
constexpr std::size_t noHead = std::numeric_limits<std::size_t>::max();

}  // namespace

ArrivingBody::ArrivingBody(const HttpService::Settings& settings) : settings_(settings) {}

void ArrivingBody::began(std::size_t bytes, Clock::time_point at) {
    drop();
    toldToGo_ = false;
    began_ = at;
    cameSoFar_ = bytes;
    bodyFrom_ = noHead;
}

ArrivingBody::Clock::time_point ArrivingBody::deadline() const {
    auto until = began_ + settings_.requestDeadline;
    if (bodyFrom_ == noHead || settings_.bodyFloorRate == 0) return until;
    // The min keeps the subtraction from wrapping below zero.
    const std::size_t body = cameSoFar_ - std::min(cameSoFar_, bodyFrom_);
    // At a floor rate of 1000, 10000 body bytes add ten seconds.
    until += std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(body) / static_cast<double>(settings_.bodyFloorRate)));
    // A cap shorter than requestDeadline does not shorten it, because the larger of the two
    // applies.
    return std::min(until, began_ + std::max(settings_.requestDeadline, settings_.requestDeadlineCap));
}

void ArrivingBody::open(ByteBudget& budget, std::string_view caller, std::size_t stated,
                        std::function<void()> toldToGo, std::function<void()> roomCame) {
    budget_ = budget.open(caller, stated, std::move(toldToGo), std::move(roomCame));
    stated_ = stated;
}

ArrivingBody::Room ArrivingBody::count(std::size_t came, std::size_t sent) {
    if (!budget_) return Room::fits;
    // Bytes beyond the stated size are not charged.
    came = std::min(came, stated_);
    switch (budget_.grow(came, GrowingStringBody::memoryFor(came, stated_), deadline(), sent)) {
        case ByteBudget::Growth::taken: return Room::taken;
        case ByteBudget::Growth::waiting: waiting_ = true; return Room::waiting;
        case ByteBudget::Growth::toldToGo: return Room::toldToGo;
        case ByteBudget::Growth::refused: break;
    }
    return Room::refused;
}

void ArrivingBody::drop() {
    waiting_ = false;
    budget_ = {};
    stated_ = 0;
}

}  // namespace gw::services
