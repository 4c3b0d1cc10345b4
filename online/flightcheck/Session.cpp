#include "online/flightcheck/Session.h"

#include <QHashFunctions>

#include <string>

std::size_t std::hash<gw::FlightCheck::Session>::operator()(const gw::FlightCheck::Session& session) const noexcept {
    // Combined in field order, as Qt combines a range of hashes.
    std::size_t seed = qHash(session.localID);
    seed ^= std::hash<std::string>()(session.jobID) + 0x9e3779b9 + (seed << 6) + (seed >> 2);
    seed ^= std::hash<std::string>()(session.targetDigest) + 0x9e3779b9 + (seed << 6) + (seed >> 2);
    return seed;
}
