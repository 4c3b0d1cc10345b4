// What the Flight Check window holds of the Flight Check client: six calls, each answered once on
// the main thread, and forgetting a kept submission. Every failure is a FlightCheck::Failure.
#pragma once

#include <functional>
#include <string>

#include "protocol/FlightCheckFailure.h"
#include "online/flightcheck/Session.h"

namespace gw {

class FlightCheckServing {
public:
    template <typename T>
    using Completion = std::function<void(FlightCheck::Outcome<T>)>;

    virtual ~FlightCheckServing() = default;

    // Final: deletes the live remote jobs, then refuses every later call. Never fails.
    virtual void stop(std::function<void()> done) = 0;
    // Whether a visit can be requested now, and under which terms.
    virtual void availability(Completion<FlightCheck::Availability> completion) = 0;
    // Sends the exact address under the terms of an availability answer.
    virtual void submit(std::string exactURL, FlightCheck::Availability availability,
                        Completion<FlightCheck::Session> completion) = 0;
    virtual void poll(FlightCheck::Session session, Completion<FlightCheck::Progress> completion) = 0;
    virtual void cancel(FlightCheck::Session session, Completion<FlightCheck::Progress> completion) = 0;
    // Drops a job from the client's memory. Never fails.
    virtual void forget(FlightCheck::Session session, std::function<void()> done) = 0;
    // Forgets the submission kept after an admission whose outcome could not be told (its proof
    // and report keys); `done` runs afterwards. Never fails.
    virtual void discardPendingSubmission(std::function<void()> done) = 0;
};

}  // namespace gw
