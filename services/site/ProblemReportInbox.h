// Problem reports on the site: stored when they keep the app's limits, at most the configured
// number per caller and UTC hour (429 past it), and shown to the operator by
// `glintwatch-site reports list|show|delete`. Nothing of a report is logged.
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

    ProblemReportInbox(SiteStore& store, std::int64_t perHour, SiteClock clock);

    HttpAnswer receive(const HttpRequest& request);

    // The operator's view. Text from a report is printed with its control characters made visible
    // (a report must not be able to drive the operator's terminal).
    static void list(SiteStore& store, std::ostream& out);
    static bool show(SiteStore& store, std::int64_t id, std::ostream& out);
    static std::string visible(std::string_view text, bool keepLineBreaks);

private:
    SiteStore& store_;
    std::int64_t perHour_;
    SiteClock clock_;
};

}  // namespace gw::services::site
