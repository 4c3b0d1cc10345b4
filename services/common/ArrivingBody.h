// A request as it arrives on one connection (HttpConnection): the deadline its bytes earn, and its
// body's bytes and memory while they come.
//
// - Its deadline grows with what arrives: `requestDeadline` from its first byte for the head, then
//   one second more for every `bodyFloorRate` bytes of its body, never past `requestDeadlineCap`
//   from its first byte. A body that comes at the floor rate or faster never meets it before the
//   cap; that floor is all a body must keep to stay alive.
// - Its body (read into a GrowingStringBody): a body larger than a read holds its bytes and the
//   room for what it can still bring in the service's budget (ByteBudget), counted as they come,
//   and waits, unread, while that room is not there.
//
// Why a body is held in memory under the budget rather than spooled to a temporary file past it:
// its handler reads it whole from memory, so a spooled body would come back into memory whole,
// under the same budget, and its file writes (which can wait) would run on the lanes; a disk bound
// in the state folder would be one more shared budget for a crowd to fill, with the same questions
// of who gives way. Counted by its pace, a body just above the floor keeps a few seconds' worth of
// room, and the bytes it really holds stay bounded by its deadline.
//
// Used on the connection's lane only.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

#include "services/common/ByteBudget.h"
#include "services/common/HttpService.h"

namespace gw::services {

class ArrivingBody {
public:
    using Clock = std::chrono::steady_clock;

    explicit ArrivingBody(const HttpService::Settings& settings);

    // A request's first bytes came (`bytes` of them, at `at`).
    void began(std::size_t bytes, Clock::time_point at);
    // More of its bytes came, head or body.
    void came(std::size_t bytes) { cameSoFar_ += bytes; }
    // Its head is whole: the body's bytes are counted from here.
    void headRead() { bodyFrom_ = cameSoFar_; }
    // The request's deadline, as the bytes that came made it.
    Clock::time_point deadline() const;

    // What a large body's room in the budget came to (ByteBudget::Growth), or `fits`: the body
    // fits in a read and is not counted.
    enum class Room { fits, taken, waiting, toldToGo, refused };
    // A body larger than a read: from here it counts in the budget.
    void open(ByteBudget& budget, std::string_view caller, std::size_t stated, std::function<void()> toldToGo,
              std::function<void()> roomCame);
    // Its bytes that came, `came` in all: counted, or waiting for room. `sent`: those its caller
    // sent, with those still waiting in the socket (what it earns).
    Room count(std::size_t came, std::size_t sent = 0);
    bool counted() const { return static_cast<bool>(budget_); }
    std::size_t stated() const { return stated_; }
    // While it waits for room: bodies whose finishing time has passed since it asked may give way
    // to it now.
    void askAgainForRoom() { budget_.lookAgain(); }
    // The body came whole and its request is at work.
    void cameWhole() { budget_.cameWhole(); }
    bool waitingForRoom() const { return waiting_; }
    void roomCame() { waiting_ = false; }
    // It was told to go, its room wanted by a caller holding less (answered 408).
    bool toldToGo() const { return toldToGo_; }
    void markToldToGo() { toldToGo_ = true; }
    // Its bytes and its room go back.
    void drop();

private:
    const HttpService::Settings& settings_;

    Clock::time_point began_{};
    std::size_t cameSoFar_ = 0;  // of the request, head and body
    std::size_t bodyFrom_ = 0;   // of them, where its body began

    ByteBudget::Body budget_;
    std::size_t stated_ = 0;
    bool waiting_ = false;
    bool toldToGo_ = false;
};

}  // namespace gw::services
