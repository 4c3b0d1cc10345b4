// Fuzz target for reading a Flight Check report: the strict reader, nlohmann/json and the report
// decoder, as the report opener chains them. Beyond not crashing (nothing may throw) it checks that
// a decoded report encodes to a document that decodes to the same report (the trust flag aside),
// and runs the assessment rules over it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "protocol/FlightCheckReport.h"
#include "protocol/FlightCheckStrictJSON.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view input) {
    std::fprintf(stderr, "flightcheck_report: %s for input of %zu bytes: ", what, input.size());
    std::fwrite(input.data(), 1, input.size(), stderr);
    std::fputc('\n', stderr);
    std::abort();
}

void check(std::string_view input) {
    if (!gw::FlightCheckStrictJSON::isValid(input)) return;
    const auto tree = nlohmann::json::parse(input.begin(), input.end(), nullptr, false);
    if (tree.is_discarded()) return;
    if (const auto provenance = gw::FlightCheck::decodeProvenance(tree)) {
        if (gw::FlightCheck::decodeProvenance(gw::FlightCheck::encodeProvenance(*provenance)) != provenance) {
            fail("provenance does not survive its encoding", input);
        }
    }
    const auto report = gw::FlightCheck::decodeReport(tree);
    if (!report) return;
    if (!report->classificationTrusted) fail("decoded report not trusted", input);
    const auto encoded = gw::FlightCheck::encodeReport(report->withClassificationTrusted(false));
    if (gw::FlightCheck::decodeReport(encoded) != report) fail("report does not survive its encoding", input);
    (void)report->hasValidWireAggregation();
    (void)report->evidence.supportsNegativeAssessment();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
