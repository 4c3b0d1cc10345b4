// Problem reports on the site: stored when they keep the app's limits, at most the configured
// number per caller and UTC hour (429 past it), and shown to the operator by
// `glintwatch-site reports list|show|delete`. Nothing of a report is logged.
//
// The reports kept are bounded: each is deleted once the retention period has passed since it
// came (forgetExpired, at the site's sweep, logs how many went), and their sizes together stay
// within the configured total. A report that does not fit is refused with 429, as too many
// reports, and the refusal is logged; nothing stored is dropped to make room.
#pragma once

#include <cstdint>
#include <ostream>

#include "services/common/HttpService.h"
#include "services/site/SiteClock.h"
#include "services/site/SiteStore.h"

namespace gw::services::site {

class ProblemReportInbox {
public:
    // The largest report the limits allow, written with every character escaped, fits well.
    static constexpr std::size_t bodyLimit = 512 * 1024;

    struct Limits {
        std::int64_t perHour = 5;
        std::int64_t retentionDays = 90;
        std::int64_t totalBytes = 256 * 1024 * 1024;
    };

    ProblemReportInbox(SiteStore& store, Limits limits, SiteClock clock);

    HttpAnswer receive(const HttpRequest& request);
    // Deletes the reports older than the retention period at `now`; answers how many went.
    std::int64_t forgetExpired(std::int64_t now);

    // The operator's view. Text from a report is printed with its control characters made visible
    // (a report must not be able to drive the operator's terminal). The list begins with how full
    // the store is.
    static void list(SiteStore& store, const Limits& limits, std::ostream& out);
    static bool show(SiteStore& store, std::int64_t id, std::ostream& out);
    static std::string visible(std::string_view text, bool keepLineBreaks);

private:
    SiteStore& store_;
    Limits limits_;
    SiteClock clock_;
};

}  // namespace gw::services::site
