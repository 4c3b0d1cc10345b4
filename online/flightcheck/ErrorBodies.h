// The error bodies of the two Flight Check services, read strictly: the scanner's (a contract and
// an error object, possibly with a reconciliation receipt) and the application's server's (a code
// and a message). Messages are checked, never kept. Pure functions; none throws.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/FlightCheckFailure.h"

namespace gw::FlightCheckErrorBodies {

// Error bodies longer than this are not read.
inline constexpr std::size_t maximumBodyBytes = 65536;
inline constexpr std::size_t maximumReceiptBytes = 16384;
inline constexpr std::size_t maximumMessageBytes = 1024;

struct ScannerError {
    std::string code;
    std::optional<std::string> reconciliationReceipt;
    bool operator==(const ScannerError&) const = default;
};

// A reconciliation receipt: 1 to 16,384 bytes, three non-empty parts separated by ".", each the
// canonical unpadded base64url text of its bytes.
bool isReceiptForm(std::string_view text);

// The scanner's error body, or nothing when any rule is broken (an extra key anywhere, another
// contract, a code or message out of form, a receipt present but not in the receipt form).
std::optional<ScannerError> parseScannerError(std::string_view body);

// The code of the site's error body ({"error": code, "message": text}), or nothing.
std::optional<std::string> parseSiteErrorCode(std::string_view body);

// The failure a scanner error code stands for, whatever the status; nothing for a code the client
// does not know (the caller's own fallback then applies).
std::optional<FlightCheck::Failure> failureForScannerCode(std::string_view code);

}  // namespace gw::FlightCheckErrorBodies
