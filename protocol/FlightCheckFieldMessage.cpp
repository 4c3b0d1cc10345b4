/*
 * Writes a label and length-prefixed fields into one string sized beforehand.
 */
#include "protocol/FlightCheckFieldMessage.h"

#include <cstdint>

namespace gw::FlightCheck {

std::string binaryFieldMessage(std::string_view domain, const std::vector<std::string_view>& fields) {
    std::size_t size = domain.size();
    for (const auto field : fields) size += 8 + field.size();
    std::string message;
    message.reserve(size);
    message.append(domain);
    for (const auto field : fields) {
        const auto length = static_cast<std::uint64_t>(field.size());
        // Top byte first: a field of 300 bytes gets six zero bytes, then 0x01 and 0x2C. An empty
        // field still adds its eight zero bytes, so it stays distinct from an absent one.
        for (int shift = 56; shift >= 0; shift -= 8) message.push_back(static_cast<char>((length >> shift) & 0xFF));
        message.append(field);
    }
    return message;
}

std::string fieldMessage(std::string_view domain, const std::vector<std::string_view>& fields) {
    // Texts are held as UTF-8 already, so their bytes are the fields.
    return binaryFieldMessage(domain, fields);
}

}  // namespace gw::FlightCheck
