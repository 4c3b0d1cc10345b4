// A one-shot box for an answer that two racing parties may give, such as a platform call and its
// time-out: the first finish() resumes the waiter with its value; every later one is ignored.
// Main thread only (both parties run there), so no lock is needed.
#pragma once

#include <functional>
#include <utility>

namespace gw {

class BoolContinuationGate {
public:
    explicit BoolContinuationGate(std::function<void(bool)> waiter) : waiter_(std::move(waiter)) {}

    BoolContinuationGate(const BoolContinuationGate&) = delete;
    BoolContinuationGate& operator=(const BoolContinuationGate&) = delete;

    // Takes the waiter out (leaving the box empty) and resumes it with the value; does nothing
    // when the box is already empty.
    void finish(bool value) {
        if (!waiter_) return;
        auto waiter = std::exchange(waiter_, nullptr);
        waiter(value);
    }

    bool isFinished() const { return !waiter_; }

private:
    std::function<void(bool)> waiter_;
};

}  // namespace gw
