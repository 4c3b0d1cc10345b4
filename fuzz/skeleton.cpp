// Confusable skeletons of arbitrary bytes: never crashes, and whatever skeleton comes back is
// valid UTF-8 and its own skeleton. The bytes also go through string(from:) read as 32-bit values.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <unicode/utf8.h>

#include "engine/ConfusableSkeleton.h"

namespace {

// The number of scalars of valid UTF-8, or -1.
long scalarCount(std::string_view text) {
    long count = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length; ++count) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return -1;
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto analysis = gw::ConfusableSkeleton::analyze(text)) {
        const long count = scalarCount(analysis->skeleton);
        if (count < 0) std::abort();
        if (count <= static_cast<long>(gw::ConfusableSkeleton::maxInputScalars)) {
            const auto again = gw::ConfusableSkeleton::analyze(analysis->skeleton);
            if (!again || again->skeleton != analysis->skeleton) std::abort();
        }
    }

    std::vector<char32_t> values(size / 4);
    if (!values.empty()) std::memcpy(values.data(), data, values.size() * 4);
    if (const auto made = gw::ConfusableSkeleton::string(values))
        if (scalarCount(*made) != static_cast<long>(values.size())) std::abort();
    return 0;
}
