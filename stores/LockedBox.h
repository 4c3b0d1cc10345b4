// A value guarded by a non-recursive mutex; the value is touched only inside withLock.
#pragma once

#include <mutex>
#include <utility>

namespace gw {

template <typename T>
class LockedBox {
public:
    explicit LockedBox(T initial) : stored_(std::move(initial)) {}

    LockedBox(const LockedBox&) = delete;
    LockedBox& operator=(const LockedBox&) = delete;

    // Runs action(T&) under the lock and returns what it returns. The action may read or replace
    // the value; it must not call withLock on the same box.
    template <typename Action>
    decltype(auto) withLock(Action&& action) {
        std::lock_guard<std::mutex> guard(lock_);
        return std::forward<Action>(action)(stored_);
    }

private:
    std::mutex lock_;
    T stored_;
};

}  // namespace gw
