// Links refused at ingress for lack of room and not yet reported to the user.
#pragma once

#include <cstdint>
#include <limits>

namespace gw {

struct URLIngressRefusalAccounting {
    std::int64_t count = 0;  // never negative

    // Adds n (ignored unless positive); the sum saturates at the largest value.
    void add(std::int64_t n) {
        if (n <= 0) return;
        constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
        count = (count > largest - n) ? largest : count + n;
    }
};

}  // namespace gw
