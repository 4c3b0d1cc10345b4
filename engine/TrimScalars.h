// Trimming UTF-8 text by Unicode scalar: drops every leading and trailing scalar the predicate
// accepts. Stops at an ill-formed sequence, which is kept.
#pragma once

#include <unicode/utf8.h>

#include <cstdint>
#include <string_view>

namespace gw::engine {

template <class Predicate>
std::string_view trimScalars(std::string_view text, Predicate trimmed) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !trimmed(c)) break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !trimmed(c)) break;
        end = previous;
    }
    return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

}  // namespace gw::engine
