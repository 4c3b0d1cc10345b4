/*
 * Gives the scanner case folding that keeps every byte in its place, a time as whole seconds, and
 * text made from random bytes.
 */
#include "services/scanner/ScannerText.h"

#include <algorithm>

#include "protocol/FlightCheckBase64URL.h"
#include "protocol/FlightCheckRequestProof.h"
#include "protocol/Hex.h"

namespace gw::scanner {

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c); });
    return text;
}

std::int64_t epochOf(std::chrono::system_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

std::optional<std::string> randomText(int bytes, RandomForm form) {
    const auto raw = FlightCheck::randomBytes(bytes);
    if (!raw)
        return std::nullopt;
    // Sixteen bytes come out as 22 characters in base64url, or as 32 in hexadecimal.
    return form == RandomForm::hex ? Hex::lower(*raw) : FlightCheckBase64URL::encode(*raw);
}

}  // namespace gw::scanner
