/*
 * Spells bytes high half first; reading them as unsigned keeps 0xe3 from becoming a negative index
 * into the digits.
 */
#include "protocol/Hex.h"

namespace gw::Hex {

std::string lower(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

}  // namespace gw::Hex
