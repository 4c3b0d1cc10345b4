// The rules the scanner's own assessment is held to. The client never derives or changes the
// assessment: a report whose assessment is not the one its findings, limitations and stages call
// for, or that claims "no named indicators" without the evidence of a complete visit over valid
// TLS, is refused by report validation.
#include "protocol/FlightCheckReport.h"

#include <uriparser/Uri.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace gw::FlightCheck {
namespace {

// The sizes are compared first because std::equal is given no end for `b`. The casts matter
// because tolower is undefined for a negative char.
bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string lowerCasedASCII(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// A component the address lacks has null pointers and gives an empty view. Otherwise the view
// points into parsed text and must not outlive it.
std::string_view rangeText(const UriTextRangeA& range) {
    if (!range.first || !range.afterLast) return {};
    return std::string_view(range.first, static_cast<std::size_t>(range.afterLast - range.first));
}

// The https origin the final address needs TLS evidence for ("https://host:port"), an empty
// text when it needs none (another scheme), or nothing when the address cannot be read.
std::optional<std::string> expectedTLSOrigin(std::string_view finalURL) {
    UriUriA uri;
    if (uriParseSingleUriExA(&uri, finalURL.data(), finalURL.data() + finalURL.size(), nullptr) != URI_SUCCESS) {
        return std::nullopt;
    }
    struct Free {
        UriUriA* uri;
        ~Free() { uriFreeUriMembersA(uri); }
    } free{&uri};

    const std::string_view scheme = rangeText(uri.scheme);
    if (scheme.empty()) return std::nullopt;
    if (!equalsIgnoringASCIICase(scheme, "https")) return std::string();
    std::string host = lowerCasedASCII(rangeText(uri.hostText));
    if (host.empty()) return std::nullopt;
    if (host.find(':') != std::string::npos && !(host.front() == '[' && host.back() == ']')) host = "[" + host + "]";

    long port = 443;
    const std::string_view portText = rangeText(uri.portText);
    if (!portText.empty()) {
        // Five digits at most keep stol far from overflow; "70000" passes this test and is refused
        // by the range check below.
        if (portText.size() > 5) return std::nullopt;
        port = std::stol(std::string(portText));
        if (port > 65535) return std::nullopt;
    }
    return "https://" + host + ":" + std::to_string(port);
}

}  // namespace

const std::array<std::string_view, 12> Report::mandatoryStageCodesV1 = {
    "dns", "tls", "navigation", "response_headers", "render", "dom_text",
    "ocr", "forms", "network", "behavior", "downloads", "screenshot",
};

// Derives the one assessment the contents call for and demands equality, so a report that is too
// severe fails as well as one that is too mild. A single finding below high calls for caution,
// whatever the limitations and stages say.
bool Report::hasValidWireAggregation() const {
    Assessment required = Assessment::inconclusive;
    const bool anyHigh = std::any_of(findings.begin(), findings.end(),
                                     [](const Finding& finding) { return finding.severity == Severity::high; });
    if (anyHigh) {
        required = Assessment::highConcern;
    } else if (!findings.empty()) {
        required = Assessment::caution;
    } else {
        // This is also true of an empty stage list, so `covered` is what keeps a report without
        // stages inconclusive. In turn, `clean` catches an additional stage that is not complete
        // when all twelve mandatory ones are.
        const bool clean = limitations.empty() && std::all_of(stages.begin(), stages.end(), [](const Stage& stage) {
                               return stage.status == StageStatus::complete;
                           });
        const bool covered = std::all_of(mandatoryStageCodesV1.begin(), mandatoryStageCodesV1.end(),
                                         [this](std::string_view code) {
                                             return std::any_of(stages.begin(), stages.end(), [code](const Stage& stage) {
                                                 return stage.code == code && stage.status == StageStatus::complete;
                                             });
                                         });
        required = clean && covered ? Assessment::noNamedIndicators : Assessment::inconclusive;
    }
    return assessment == required;
}

// The original is left as it was, and the flag plays no part in hasValidWireAggregation.
Report Report::withClassificationTrusted(bool trusted) const {
    Report copy = *this;
    copy.classificationTrusted = trusted;
    return copy;
}

// Judges the recorded evidence alone, without looking at stages or findings. Even a visit that was
// never redirected needs one entry of kind "initial", and a final status such as 304 or 404 fails.
bool Evidence::supportsNegativeAssessment() const {
    if (redirects.empty() || redirects.front().kind != "initial") return false;
    if (finalURL.empty()) return false;
    if (dnsResolutions.empty()) return false;
    if (finalResponse.status < 200 || finalResponse.status > 299) return false;
    if (page.renderStatus != "rendered" || !page.domAnalyzed || !page.visibleTextAnalyzed || !page.ocrAnalyzed ||
        !page.framesAnalyzed) {
        return false;
    }
    if (!formsAnalyzed || contactedOrigins.empty()) return false;
    if (!behaviorAnalysis.analyzed || !downloadAnalysis.analyzed) return false;
    if (!screenshotArtifactID) return false;

    const auto expected = expectedTLSOrigin(finalURL);
    // An address that cannot be read fails here, while the empty text for another scheme passes on
    // the next line; the two must stay distinct.
    if (!expected) return false;
    if (expected->empty()) return true;  // not https: no TLS evidence is needed
    return std::any_of(tlsConnections.begin(), tlsConnections.end(), [&](const TLSEvidence& connection) {
        return equalsIgnoringASCIICase(connection.origin, *expected) && connection.status == "valid";
    });
}

}  // namespace gw::FlightCheck
