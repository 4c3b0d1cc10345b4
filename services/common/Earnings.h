// What a connection or a request body earns: the bytes its caller sent, each worth less the longer
// ago it came (by e to the power of its age over its memory, a few seconds). Of two, the one that
// earns less as of now is the one quiet for longer, or the slower over the last seconds.
//
// It is kept as a score that only a new byte changes, never the passing of time (forward decay:
// every byte is weighed as of a fixed moment, so that time scales every score alike), and things
// ordered by their scores stay in order until one of them earns more.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <limits>

namespace gw::services {

class Earnings {
public:
    using Clock = std::chrono::steady_clock;

    // `memory`: how long bytes count (a byte this old is worth 1/e of one that comes now). Only
    // earnings with the same memory compare.
    explicit Earnings(std::chrono::milliseconds memory = std::chrono::seconds(3))
        : memory_(std::chrono::duration<double>(memory).count()) {}

    void add(std::size_t bytes, Clock::time_point at) {
        if (bytes == 0) return;
        const double added = std::log(static_cast<double>(bytes)) + weight(at);
        if (score_ == nothing) {
            score_ = added;
        } else {
            // log(e^score + e^added), without leaving the logarithms.
            const double high = std::max(score_, added);
            score_ = high + std::log1p(std::exp(-std::abs(score_ - added)));
        }
    }

    // Higher earns more; comparable with another's at any moment.
    double score() const { return score_; }
    bool none() const { return score_ == nothing; }
    // Bytes a second, as it earns them as of `now` (a steady pace of r bytes a second for a while
    // comes to r).
    double rate(Clock::time_point now) const {
        if (score_ == nothing) return 0;
        return std::exp(score_ - weight(now)) / memory_;
    }

private:
    double weight(Clock::time_point at) const {
        return std::chrono::duration<double>(at.time_since_epoch()).count() / memory_;
    }
    static constexpr double nothing = -std::numeric_limits<double>::infinity();
    double memory_;
    double score_ = nothing;
};

}  // namespace gw::services
