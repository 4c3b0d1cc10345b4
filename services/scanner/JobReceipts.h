// What a receipt for an ended job's reservation may truthfully say, in one place: the site settles
// the reservation by it, so it is given only when it is known to be true.
//   "accepted_never_contacted": nothing of the destination was contacted: no visit ran (the job
//       expired in the queue, was cancelled or erased before a visit took it), or every connection
//       of its visit was refused before it was made (whatever the browser showed);
//   "navigation_committed": a visit that did not complete had committed its navigation;
//   nothing otherwise (a visit that completed is settled as such by the site, and one whose reach
//       is not known says nothing).
#pragma once

#include <optional>
#include <string>

#include "protocol/FlightCheckReport.h"
#include "services/scanner/EgressBroker.h"
#include "services/scanner/JobStore.h"

namespace gw::scanner {

// How much is known of what a job's visit reached.
enum class Reached {
    nothing,     // no visit ran: it never started
    asRecorded,  // the visit's own record (its broker's) says
    unknown,     // a visit ran but its record is lost (its scanner was killed, or it failed unexpectedly)
};

// A job that ended with `runStatus`; `navigationCommitted` when its status or its record says so.
std::optional<std::string> endedDisposition(FlightCheck::RunStatus runStatus, Reached reached, const BrokerRecord& broker,
                                            bool navigationCommitted);

// A job erased as its row then stood; `held` is its end waiting in memory for the store, given only
// when the row still had the run status that end is from.
std::optional<std::string> erasedDisposition(const ErasedJob& erased, const JobRecord* held);

}  // namespace gw::scanner
