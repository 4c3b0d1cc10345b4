// Waiting in a test for something another process or this thread's event loop brings about: the
// condition is polled with this thread's Qt events run in between (a peer on the event loop answers
// there; without an application object there are none to run), up to a generous limit.
#pragma once

#include <chrono>
#include <functional>

namespace gw::test {

// Whether `ready` came to hold before `limit` passed.
bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Runs this thread's events for `span`.
void runEventsFor(std::chrono::milliseconds span);

}  // namespace gw::test
