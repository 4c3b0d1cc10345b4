#include "services/common/GrowingStringBody.h"

#include <algorithm>
#include <bit>

namespace gw::services {

namespace {

constexpr std::size_t smallestBody = 1024;

}  // namespace

std::size_t GrowingStringBody::memoryFor(std::size_t size, std::size_t stated) {
    if (size == 0) return 0;
    return std::min(stated, std::max(smallestBody, std::bit_ceil(size)));
}

void GrowingStringBody::reader::grow(std::size_t needed) {
    // A string made empty reserves exactly what it is asked for (one grown in place may take twice
    // its old size).
    std::string grown;
    grown.reserve(memoryFor(needed, std::max(stated_, needed)));
    grown.append(body_);
    body_.swap(grown);
}

}  // namespace gw::services
