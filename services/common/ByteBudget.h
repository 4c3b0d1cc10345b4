#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

namespace gw::services {

// The bytes a service's connections may hold beyond their small buffers, all together: request
// bodies waiting to be answered and answers of their own waiting to be read. A share is taken
// whole or not at all, and given back when it ends.
class ByteBudget {
public:
    explicit ByteBudget(std::size_t limit) : limit_(limit) {}
    ByteBudget(const ByteBudget&) = delete;
    ByteBudget& operator=(const ByteBudget&) = delete;

    class Share {
    public:
        Share() = default;
        Share(Share&& other) noexcept : budget_(std::exchange(other.budget_, nullptr)), bytes_(other.bytes_) {}
        Share& operator=(Share&& other) noexcept {
            if (this != &other) {
                release();
                budget_ = std::exchange(other.budget_, nullptr);
                bytes_ = other.bytes_;
            }
            return *this;
        }
        ~Share() { release(); }
        explicit operator bool() const { return budget_ != nullptr; }

    private:
        friend class ByteBudget;
        Share(ByteBudget* budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {}
        void release() {
            if (budget_) budget_->used_.fetch_sub(bytes_, std::memory_order_relaxed);
            budget_ = nullptr;
        }
        ByteBudget* budget_ = nullptr;
        std::size_t bytes_ = 0;
    };

    // A share of `bytes`, or none when they do not fit beside the shares held.
    Share take(std::size_t bytes) {
        std::size_t used = used_.load(std::memory_order_relaxed);
        do {
            if (bytes > limit_ || used > limit_ - bytes) return {};
        } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
        return Share(this, bytes);
    }
    std::size_t used() const { return used_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::size_t> used_{0};
    const std::size_t limit_;
};

}  // namespace gw::services
