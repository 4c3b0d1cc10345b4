// Fuzz target for the forms the scanner writes its evidence in, the lure rules that read page
// text, and the answer a page's own download is read back in: arbitrary bytes as an address the
// browser recorded, as the text a page showed and as that answer. Beyond
// not crashing, whatever the scanner would write passes the client's own checks: an address its
// exact-address rule, an origin its origin rule, a text its text rule.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "protocol/FlightCheckEvidenceValidation.h"
#include "protocol/FlightCheckTargetDigest.h"
#include "services/scanner/EvidenceForms.h"
#include "services/scanner/PageDownloads.h"
#include "services/scanner/PageIndicators.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "scanner_evidence_forms: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    for (const std::string& address : {input, "https://" + input, "http://[" + input + "]/"}) {
        if (const auto written = gw::scanner::reportableAddress(address)) {
            if (!gw::FlightCheck::targetDigest(*written).succeeded())
                fail("a written address the client refuses");
        }
        if (const auto origin = gw::scanner::reportableOrigin(address)) {
            if (!gw::FlightCheck::validOrigin(*origin))
                fail("a written origin the client refuses");
        }
        (void)gw::scanner::hostOf(address);
    }
    for (const std::size_t limit : {std::size_t(0), std::size_t(7), std::size_t(512)}) {
        const std::string text = gw::scanner::reportableText(input, limit);
        if (!gw::FlightCheck::validText(text, limit))
            fail("a written text the client refuses");
    }
    (void)gw::scanner::containsCommandLine(input);
    (void)gw::scanner::isClickFixCommand(input);
    (void)gw::scanner::showsPasteAndRunSteps(input);
    gw::scanner::DownloadRecord download;
    if (gw::scanner::takePageDownloadShape(nlohmann::json::parse(input, nullptr, false), download) &&
        (download.bytes < 0 || download.mediaType.size() > gw::scanner::mediaTypeBound))
        fail("a download's shape with a negative size or an unbounded type");
    return 0;
}
