// Made-up Flight Check results for the scenes: a finished visit of a look-alike wallet sign-in
// page, with every evidence section filled, its provenance and a rendered screenshot.
#pragma once

#include "online/flightcheck/Session.h"

namespace gw::shots {

// The progress that carries the report. With `trusted` false the classification did not match
// the pinned profile (the report's own assessment stays "high concern").
FlightCheck::Progress flightCheckReportProgress(bool trusted);

}  // namespace gw::shots
