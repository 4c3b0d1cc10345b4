// Fuzz target for the site's reconciliation request reader and the receipt verifier behind it.
// A receipt is verified with a fixed key: whatever verifies must carry claims in their forms.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <variant>

#include "protocol/FlightCheckWireForms.h"
#include "services/common/ReconciliationReceipt.h"
#include "services/site/SiteRequests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace Receipt = gw::services::ReconciliationReceipt;
    static const std::map<std::string, std::string> keys = {{"receipt-1", std::string(32, '\x07')}};
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto reading = gw::services::site::readReconcileRequest(input);
    if (const auto* receipt = std::get_if<std::string>(&reading)) {
        if (receipt->empty() || receipt->size() > Receipt::maximumBytes) std::abort();
    }
    // The verifier on the raw input too: most inputs are not JSON bodies but receipt texts.
    if (const auto claims = Receipt::verify(input, keys)) {
        if (!Receipt::isDisposition(claims->disposition) || !gw::FlightCheckWireForms::isLowercaseUUIDv4(claims->reservationID)) std::abort();
    }
    return 0;
}
