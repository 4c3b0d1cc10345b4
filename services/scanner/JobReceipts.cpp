#include "services/scanner/JobReceipts.h"

namespace gw::scanner {

namespace {

constexpr const char* neverContacted = "accepted_never_contacted";
constexpr const char* navigationCommitted = "navigation_committed";

}  // namespace

std::optional<std::string> endedDisposition(FlightCheck::RunStatus runStatus, Reached reached, const BrokerRecord& broker,
                                            bool committed) {
    if (reached == Reached::nothing || (reached == Reached::asRecorded && broker.connectionAttempts == 0 && broker.origins.empty()))
        return neverContacted;
    if (runStatus != FlightCheck::RunStatus::complete && committed)
        return navigationCommitted;
    return std::nullopt;
}

std::optional<std::string> erasedDisposition(const ErasedJob& erased, const JobRecord* held) {
    if (held)
        return held->disposition;
    // A queued job erased never runs; a running one may have reached its destination, which is
    // known only once its navigation committed; one that ended says what it said then.
    if (erased.runStatus == FlightCheck::RunStatus::queued)
        return neverContacted;
    if (erased.runStatus == FlightCheck::RunStatus::running)
        return erased.navigationCommitted ? std::optional<std::string>(navigationCommitted) : std::nullopt;
    return erased.disposition;
}

}  // namespace gw::scanner
