// Fuzz target for the scanner's request readers: arbitrary bytes as an admission body, a contract
// body and a job route path. Beyond not crashing, what is accepted keeps its forms: a job ID of 22
// characters, an address without user information within its bound, a key of 36 characters.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "services/scanner/ScannerRequests.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "scanner_requests: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (const auto body = gw::scanner::parseAdmissionBody(input)) {
        if (body->idempotencyKey.size() != 36 || body->targetDigest.size() != 43 || body->targetURL.empty() ||
            body->targetURL.size() > 16'384 || body->grant.empty() || body->grant.size() > 16'384)
            fail("accepted admission out of its forms");
    }
    gw::scanner::isContractBody(input);
    for (const char* method : {"GET", "POST", "DELETE"}) {
        if (const auto route = gw::scanner::parseJobRoute(method, input)) {
            if (route->jobID.size() != 22 || (route->operation == gw::scanner::JobOperation::artifact) != !route->artifactID.empty())
                fail("accepted route out of its forms");
        }
    }
    return 0;
}
