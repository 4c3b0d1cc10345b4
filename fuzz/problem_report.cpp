// The problem report's two readers of outside text. The first byte chooses: even, the server's
// reply to a send (any status 200 body must mean "sent" or the catch-all message, never throw);
// odd, the model on any value and log text (split at the first NUL), whose report the sender
// must always accept and be able to encode.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/reports/ProblemReport.h"
#include "app/reports/ProblemReportClient.h"
#include "stores/Product.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) == 0) {
        const gw::ProblemReportClient::Answer answer = gw::ProblemReportClient::answerForReply(200, input);
        if (answer && *answer != gw::ProblemReportClient::unreachableMessage()) __builtin_trap();
        return 0;
    }
    const std::size_t split = input.find('\0');
    const std::string value(input.substr(0, split));
    const std::string log(split == std::string_view::npos ? std::string_view() : input.substr(split + 1));
    gw::ProblemReport::Diagnostics diagnostics;
    for (std::string_view key : gw::Product::reportFieldOrder) diagnostics[std::string(key)] = value;
    diagnostics["unknown"] = value;
    const gw::ProblemReport report(diagnostics, log);
    if (report.diagnostics().count("unknown") != 0) __builtin_trap();
    if (!gw::ProblemReportClient::reportPayloadIsValid("me@example.org", "Links open twice here.", report.diagnostics(),
                                                       report.logTail())) {
        __builtin_trap();
    }
    if (!gw::ProblemReportClient::encodedBody("me@example.org", "Links open twice here.", report.diagnostics(),
                                              report.logTail())) {
        __builtin_trap();
    }
    (void)report.previewText();
    return 0;
}
