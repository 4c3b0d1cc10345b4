// The one message a later start of Glintwatch sends to the running instance over its socket:
// a show request, or the links of one open-URLs event. Standard library only (the launcher
// compiles this file).
//
// Wire format, integers little-endian:
//   header (12 bytes): magic "GWIF", version 1 (u8), kind (u8: 1 show, 2 open), two zero bytes,
//                      body length (u32, header + body at most 1 MiB)
//   body:              app ID        (u16 length + bytes, 1-255)
//                      sender name   (u16 length + bytes, 0 = no sender, at most 256)
//                      sender ID     (u16 length + bytes, 0 = none, at most 255)
//                      activation token (u16 length + bytes, at most 512, printable ASCII)
//                      left-out count (u32), URL count (u16, at most 32; 0 for show, 1-32 for open,
//                      or 0 with a left-out count of at least 1: a notice of links not delivered)
//                      URLs          (u32 length + bytes each, at most 16,384)
//   reply (1 byte):    0 accepted, 1 refused, 2 busy
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SourceApplication.h"

namespace gw {

struct InstanceFrame {
    enum class Kind : std::uint8_t { show = 1, open = 2 };
    enum class Reply : std::uint8_t { accepted = 0, refused = 1, busy = 2 };

    static constexpr std::string_view magic = "GWIF";
    static constexpr std::uint8_t version = 1;
    static constexpr std::size_t headerSize = 12;
    static constexpr std::size_t maxFrameBytes = 1024 * 1024;
    static constexpr std::size_t maxURLs = 32;
    static constexpr std::size_t maxURLBytes = 16384;
    static constexpr std::size_t maxAppIDBytes = 255;
    static constexpr std::size_t maxTokenBytes = 512;

    Kind kind = Kind::show;
    std::string appID;
    std::vector<std::string> urls;    // in the order given, at most maxURLs
    std::uint32_t leftOutCount = 0;   // links beyond maxURLs, never looked at
    std::optional<SourceApplication> sender;
    std::string activationToken;      // empty when the desktop gave none

    // A show request without links, or an open event of the first 32 links in order with the rest
    // counted. A link longer than maxURLBytes travels as an empty entry, which the receiver refuses
    // as malformed like any other bad link. A sender or token that does not fit is left out.
    static InstanceFrame forLinks(std::string_view appID, const std::vector<std::string>& links,
                                  std::optional<SourceApplication> sender, std::string_view activationToken);

    // An open event without links that only counts the links of a request the running instance
    // kept refusing as busy, so that they are reported to the user instead of lost quietly.
    static InstanceFrame notDelivered(std::string_view appID, std::uint32_t count);

    // The frame's bytes; empty when the frame breaks one of the bounds above.
    std::string encode() const;

    // The total frame size announced by a header (at least headerSize bytes of it), or absent when
    // the header is not ours or announces more than maxFrameBytes.
    static std::optional<std::size_t> frameSize(std::string_view header);

    // A whole frame; absent when anything is out of bounds, inconsistent or left over.
    static std::optional<InstanceFrame> decode(std::string_view bytes);

    static bool isActivationToken(std::string_view text);

    bool operator==(const InstanceFrame&) const = default;
};

}  // namespace gw
