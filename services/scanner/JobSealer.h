// Seals what a finished visit produced for the one computer that asked: the screenshot as an
// artifact envelope and the report with its binding as the result envelope, both encrypted to the
// submission's report key and signed with the scanner's report signing key. The binding names the
// job, the digest of the exact address, the moments of the visit and this scanner's pins.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "protocol/FlightCheckCrypto.h"
#include "services/scanner/JobManager.h"
#include "services/scanner/ScannerPins.h"

namespace gw::scanner {

class JobSealer {
public:
    JobSealer(std::shared_ptr<const FlightCheckCrypto::Ed25519PrivateKey> signingKey, std::string keyID, ScannerPins pins);

    // The envelopes of a finished job. When a value is out of its form or a primitive fails, the
    // result envelope is empty and no artifact is sealed: the job then has no result to serve.
    SealedJob operator()(const JobRecord& job, const VisitOutcome& outcome) const;

private:
    std::shared_ptr<const FlightCheckCrypto::Ed25519PrivateKey> signingKey_;
    std::string keyID_;
    ScannerPins pins_;
};

}  // namespace gw::scanner
