#pragma once

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace gw::services {

// The bytes a service's connections may hold beyond their small buffers, all together: request
// bodies as they come in and answers of their own waiting to be read. Each share is a caller's
// (HttpRequest::caller), and no caller holds more than `callerShare` of the budget at once, so a
// few callers cannot take the room every other caller needs. A share is taken whole, or grows as
// the bytes it stands for arrive; it is given back when it ends.
class ByteBudget {
public:
    // `callerShare` 0: an eighth of the budget for each caller.
    explicit ByteBudget(std::size_t limit, std::size_t callerShare = 0)
        : limit_(limit), callerShare_(std::min(limit, callerShare > 0 ? callerShare : limit / 8)) {}
    ByteBudget(const ByteBudget&) = delete;
    ByteBudget& operator=(const ByteBudget&) = delete;

    class Share {
    public:
        Share() = default;
        Share(Share&& other) noexcept
            : budget_(std::exchange(other.budget_, nullptr)), caller_(std::move(other.caller_)), bytes_(other.bytes_) {}
        Share& operator=(Share&& other) noexcept {
            if (this != &other) {
                release();
                budget_ = std::exchange(other.budget_, nullptr);
                caller_ = std::move(other.caller_);
                bytes_ = other.bytes_;
            }
            return *this;
        }
        ~Share() { release(); }
        explicit operator bool() const { return budget_ != nullptr; }

        // Grows the share to `bytes` in all (a share never shrinks); false, and it stays as it
        // was, when the budget or the caller's part of it has no room for them.
        bool grow(std::size_t bytes) {
            if (!budget_) return false;
            if (bytes <= bytes_) return true;
            if (!budget_->add(caller_, bytes - bytes_)) return false;
            bytes_ = bytes;
            return true;
        }
        std::size_t bytes() const { return bytes_; }

    private:
        friend class ByteBudget;
        Share(ByteBudget* budget, std::string caller) : budget_(budget), caller_(std::move(caller)) {}
        void release() {
            if (budget_) budget_->remove(caller_, bytes_);
            budget_ = nullptr;
            bytes_ = 0;
        }
        ByteBudget* budget_ = nullptr;
        std::string caller_;
        std::size_t bytes_ = 0;
    };

    // A share of `bytes` for `caller`, or none when they do not fit beside the shares held.
    Share take(std::string_view caller, std::size_t bytes) {
        Share share = open(caller);
        if (!share.grow(bytes)) return {};
        return share;
    }
    // An empty share for `caller`, to grow as its bytes come.
    Share open(std::string_view caller) { return Share(this, std::string(caller)); }

    std::size_t used() const {
        std::lock_guard lock(mutex_);
        return used_;
    }
    std::size_t callerShare() const { return callerShare_; }

private:
    bool add(const std::string& caller, std::size_t bytes) {
        std::lock_guard lock(mutex_);
        const auto held = callers_.find(caller);
        const std::size_t callerHeld = held == callers_.end() ? 0 : held->second;
        if (bytes > limit_ - used_ || bytes > callerShare_ - callerHeld) return false;
        used_ += bytes;
        if (held == callers_.end()) callers_.emplace(caller, bytes);
        else held->second += bytes;
        return true;
    }
    void remove(const std::string& caller, std::size_t bytes) {
        if (bytes == 0) return;
        std::lock_guard lock(mutex_);
        used_ -= bytes;
        const auto held = callers_.find(caller);
        if (held == callers_.end()) return;
        held->second -= bytes;
        if (held->second == 0) callers_.erase(held);
    }

    mutable std::mutex mutex_;
    std::size_t used_ = 0;
    std::unordered_map<std::string, std::size_t> callers_;  // what each caller holds, when anything
    const std::size_t limit_;
    const std::size_t callerShare_;
};

}  // namespace gw::services
