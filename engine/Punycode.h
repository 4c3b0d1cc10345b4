// RFC 3492 decoding of one "xn--" host label.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gw {

struct Punycode {
    // The Unicode text (UTF-8) of one label that begins with "xn--" (any letter case), or
    // nothing when the label cannot be decoded.
    static std::optional<std::string> decodeLabel(std::string_view label);
};

}  // namespace gw
