// Fuzz target for the site's problem report reader: never throws, and what it accepts keeps the
// limits (checked again here on the accepted values).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "services/site/ProblemReportRules.h"
#include "services/site/SiteRequests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace site = gw::services::site;
    const auto reading = site::readProblemReport(std::string_view(reinterpret_cast<const char*>(data), size));
    if (const auto* report = std::get_if<site::ProblemReportRequest>(&reading)) {
        if (report->diagnostics.size() > 8 || report->description.size() > 20'000 || report->logTail.size() > 32'000) {
            std::abort();
        }
        if (site::ProblemReportRules::firstBrokenRule(report->email, report->description, report->diagnostics,
                                                      report->logTail)) {
            std::abort();
        }
    }
    return 0;
}
