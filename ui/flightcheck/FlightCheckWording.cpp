/*
 * Turns the codes and enum values of a Flight Check report into the translated text a reader sees.
 * Fixed tables pair each known code with an English sentence; a lookup returns that sentence or
 * null, and on null each naming function falls back to a wording of its own, so an unfamiliar code
 * still yields text. Codes quoted inside a sentence are first made visible, because they come from
 * outside. One function works differently: it joins the report's contact state, its limitations
 * and the address itself to decide whether a refused visit can be explained by a private address.
 * Nothing here keeps state between calls.
 */
#include "ui/flightcheck/FlightCheckWording.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "engine/WebURL.h"

#include "stores/Localization.h"
#include "ui/kit/OutsideText.h"

namespace gw {

using namespace FlightCheck;

namespace {

// One line of a lookup table. Both members point at string literals, so tables can be constexpr
// and a returned pointer stays valid for the life of the program.
struct Row {
    std::string_view code;
    // The English text doubles as the key handed to T, so editing it also changes which
    // translation is found. In limitationStageRows this column holds a stage code instead, which
    // is compared and must not be shown.
    const char* english;
};

// Reads the bytes as UTF-8, which the curly apostrophes in the tables rely on.
QString q(const std::string& text) { return QString::fromStdString(text); }
QString t(const char* english) { return q(T(english)); }

// A code as it may appear inside a sentence: as received, with controls and bidirectional
// formatting shown instead of obeyed.
std::string shown(const std::string& code) {
    // The size is passed explicitly so that a null byte inside the code does not cut it short.
    // Bytes that are not valid UTF-8 become replacement characters before the text is made
    // visible.
    return OutsideText::visible(QString::fromUtf8(code.data(), qsizetype(code.size()))).toStdString();
}

// The row whose code equals `code` exactly, in table order.
template <std::size_t N>
const char* rowFor(const Row (&table)[N], const std::string& code) {
    // The scan is linear and the first match wins, so a duplicate code further down a table would
    // never be reached.
    for (const Row& row : table) {
        // Compares length and content, so case and stray spaces count: "DNS" does not match "dns".
        if (row.code == code) return row.english;
    }
    // Null is how callers learn that the code is unknown; each must test for it before using the
    // result as text.
    return nullptr;
}

// Codes are looked up per table: credential_form_present is known as an observation, but passed as
// a finding it gets the unrecognized-indicator sentence.
constexpr Row findingRows[] = {
    {"known_bad_destination", "A destination matched Glintwatch’s pinned known-bad intelligence."},
    {"credential_exfiltration_target",
     "The page attempted to send sign-in credentials to an origin identified as an exfiltration target."},
    {"payment_exfiltration_target",
     "The page attempted to send payment data to an origin identified as an exfiltration target."},
    {"credential_form_insecure_transport", "A credential form would submit over an insecure transport."},
    {"seed_phrase_request", "The page requested a wallet seed phrase or recovery words."},
    {"clickfix_command_instruction",
     "The page displayed instructions associated with copy-and-run command attacks."},
    {"brand_destination_mismatch", "The identity presented by the page did not match the observed destination."},
    {"invalid_tls_identity", "The destination’s TLS identity could not be validated."},
    {"executable_download_attempt",
     "The page attempted to deliver an executable download; the scanner did not run it."},
    {"custom_protocol_launch_attempt",
     "The page attempted to launch an external application or custom protocol; the scanner blocked it."},
    {"obfuscated_script_behavior", "The page used heavily obscured script behavior that merits caution."},
    {"popup_or_fullscreen_coercion", "The page used popup or fullscreen behavior associated with coercive interfaces."},
    {"mixed_content_active_resource", "The page loaded an active resource over an insecure transport."},
};

// These sentences state what was seen or blocked without judging it, and carry no severity.
constexpr Row observationRows[] = {
    {"credential_form_present", "A credential form was present."},
    {"payment_form_present", "A payment form was present."},
    {"recovery_code_field_present", "A recovery-code field was present."},
    {"redirect_chain_present", "The visit followed a redirect chain."},
    {"cross_origin_request_blocked", "A cross-origin request was blocked."},
    {"state_changing_request_blocked", "A state-changing request was blocked."},
    {"download_blocked", "A download was blocked and was not run."},
    {"permission_request_blocked", "A browser permission request was blocked."},
    {"fingerprinting_observed", "Browser fingerprinting behavior was observed."},
    {"tracker_origin_observed", "A tracker origin was observed."},
    {"service_worker_registration_blocked", "Service-worker registration was blocked."},
    {"automation_challenge_observed", "The page presented an automation challenge."},
    {"login_wall_observed", "The page presented a login wall."},
    {"geographic_denial_observed", "The page denied access from the scanner region."},
    {"security_headers_observed", "Security headers were observed."},
    {"clipboard_write_blocked", "A clipboard write was blocked."},
};

// The second column of limitationStageRows repeats codes from this table, and
// notVisitedExplanation tests for "navigation" directly. Renaming a stage code here means changing
// those places too.
constexpr Row stageRows[] = {
    {"dns", "DNS"},
    {"tls", "TLS"},
    {"navigation", "Navigation"},
    {"response_headers", "Response headers"},
    {"render", "Page rendering"},
    {"dom_text", "DOM and page text"},
    {"ocr", "Screenshot text recognition"},
    {"forms", "Forms"},
    {"network", "Network activity"},
    {"behavior", "Browser behavior"},
    {"downloads", "Downloads"},
    {"screenshot", "Sanitized screenshot"},
};

// Each name is the subject of "%@ was limited during %@.": what was limited, and why.
constexpr Row limitationRows[] = {
    {"analyzer_failure", "Analysis (an analyzer failed)"},
    {"artifact_unavailable", "Evidence capture (an artifact was unavailable)"},
    {"blank_page", "Page analysis (the page was blank)"},
    {"bot_challenge", "Access (a bot challenge was shown)"},
    {"decoded_byte_cap", "Content decoding (the decoded-size cap was reached)"},
    {"dns_cap", "Name resolution (the DNS lookup cap was reached)"},
    {"dns_unavailable", "Name resolution (DNS was unavailable)"},
    {"download_cap", "Download capture (the download cap was reached)"},
    {"essential_resource_blocked", "Page loading (an essential resource was blocked)"},
    {"frame_cap", "Frame analysis (the frame cap was reached)"},
    {"geographic_denial", "Access (the scanner region was denied)"},
    {"inconclusive_after_contact", "Analysis (inconclusive after destination contact)"},
    {"login_wall", "Access (a login wall was shown)"},
    {"navigation_error", "Navigation (a navigation error occurred)"},
    {"origin_cap", "Network capture (the origin cap was reached)"},
    {"request_cap", "Network capture (the request cap was reached)"},
    {"screenshot_unavailable", "Screenshot capture (no screenshot was available)"},
    {"timeout", "The visit (its time limit was reached)"},
    {"transfer_byte_cap", "Network capture (the transfer-size cap was reached)"},
};

// The limitations whose subject is a stage of its own: limited during that stage, a line names it
// once ("Name resolution (DNS was unavailable) was limited."), not twice.
constexpr Row limitationStageRows[] = {
    {"dns_cap", "dns"},
    {"dns_unavailable", "dns"},
    {"download_cap", "downloads"},
    {"navigation_error", "navigation"},
    {"origin_cap", "network"},
    {"request_cap", "network"},
    {"screenshot_unavailable", "screenshot"},
    {"transfer_byte_cap", "network"},
};

// Phrases for how one navigation came about; navigationKindName supplies the wording for a kind
// not listed.
constexpr Row navigationRows[] = {
    {"initial", "initial navigation"},
    {"server_redirect", "server redirect"},
    {"client_redirect", "client redirect"},
};

// "not_applicable" is a status in its own right, distinct from the "unavailable" that
// certificateName gives for a status not listed.
constexpr Row certificateRows[] = {
    {"valid", "valid"},
    {"invalid", "invalid"},
    {"not_applicable", "not applicable"},
};

// The IPv4 ranges a visit never reaches: this network, private, shared, loopback, link-local,
// protocol assignments, documentation, benchmarking, multicast and reserved.
struct Range4 {
    // In host byte order with all bits past the prefix zero; a row with a stray low bit set could
    // never equal a masked address.
    std::uint32_t network;
    // Prefix length: how many leading bits of the address must match.
    int bits;
};
constexpr Range4 nonPublic4[] = {
    {0x00000000, 8},  {0x0a000000, 8},  {0x64400000, 10}, {0x7f000000, 8},  {0xa9fe0000, 16},
    {0xac100000, 12}, {0xc0000000, 24}, {0xc0000200, 24}, {0xc0a80000, 16}, {0xc6120000, 15},
    {0xc6336400, 24}, {0xcb007100, 24}, {0xe0000000, 4},  {0xf0000000, 4},
};

bool nonPublicIPv4(std::uint32_t address) {
    for (const Range4& range : nonPublic4) {
        // Shifting a 32-bit value by 32 is undefined, so a zero-length prefix gets its mask
        // separately. For 8 bits the shift is 24 and the mask 0xff000000.
        const std::uint32_t mask = range.bits == 0 ? 0 : ~std::uint32_t(0) << (32 - range.bits);
        if ((address & mask) == range.network) return true;
    }
    return false;
}

// Whether the host is an IP address outside the public ranges; IPv6 forms that carry an IPv4
// address (mapped, compatible) are judged by it.
bool nonPublicAddress(std::string host) {
    // Takes the brackets off a URL-style IPv6 host, since inet_pton accepts only the bare address.
    // The parameter is a copy, so the caller's host is unchanged.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    in_addr v4{};
    // inet_pton fills the address in network byte order; ntohl brings it to the order of the range
    // table.
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return nonPublicIPv4(ntohl(v4.s_addr));
    std::array<unsigned char, 16> v6{};
    // A host that parses as neither family is a name. It is not resolved here, so a name that
    // leads to a private address still answers false.
    if (inet_pton(AF_INET6, host.c_str(), v6.data()) != 1) return false;
    // True when the first `count` bytes are all zero; count must not exceed 16.
    const auto zeros = [&](int count) {
        for (int i = 0; i < count; ++i) {
            if (v6[std::size_t(i)] != 0) return false;
        }
        return true;
    };
    // The last four bytes read as a big-endian IPv4 address. Each byte is widened before its shift
    // so the arithmetic stays unsigned.
    const std::uint32_t carried = std::uint32_t(v6[12]) << 24 | std::uint32_t(v6[13]) << 16 |
                                  std::uint32_t(v6[14]) << 8 | std::uint32_t(v6[15]);
    if (zeros(10) && v6[10] == 0xff && v6[11] == 0xff) return nonPublicIPv4(carried);  // mapped
    if (zeros(12)) return true;                                    // unspecified, loopback, compatible
    // The mask ignores the lowest bit of the first byte, so both fc and fd match.
    if ((v6[0] & 0xfe) == 0xfc) return true;                       // unique local
    // Only the top two bits of the second byte belong to the prefix: fe9a passes because 0x9a &
    // 0xc0 is 0x80. The range is fe80 to febf, and the next test takes fec0 to feff.
    if (v6[0] == 0xfe && (v6[1] & 0xc0) == 0x80) return true;      // link-local
    if (v6[0] == 0xfe && (v6[1] & 0xc0) == 0xc0) return true;      // site-local
    if (v6[0] == 0xff) return true;                                // multicast
    if (v6[0] == 0x20 && v6[1] == 0x01 && v6[2] == 0x0d && v6[3] == 0xb8) return true;  // documentation
    return false;
}

}  // namespace

// Gives the explanation only when three things agree: no navigation was committed, the navigation
// itself was refused, and the address is a literal non-public IP. Otherwise it returns nullopt, so
// the caller must be ready to show nothing.
std::optional<QString> FlightCheckWording::notVisitedExplanation(const Report& report, const std::string& address) {
    if (report.contactState != ContactState::notCommitted) return std::nullopt;
    // Code and stage must sit on the same limitation. The same code at stage "render" means a
    // resource of the page was blocked, which says nothing about the address.
    const bool refused = std::any_of(report.limitations.begin(), report.limitations.end(), [](const Limitation& l) {
        return l.code == "essential_resource_blocked" && l.stage == "navigation";
    });
    if (!refused) return std::nullopt;
    // The report only says that navigation was blocked, so the reason is confirmed from the
    // address. One whose host cannot be parsed gets no explanation.
    const auto host = WebURL::parseHost(address);
    if (!host || !nonPublicAddress(host->host)) return std::nullopt;
    return t("The scanner visits only public addresses, and this one is private.");
}

// The inconclusive case leaves the switch for the final return, so a value outside the enumeration
// also reads as "Inconclusive" and never as a favourable result. With no default label, compilers
// can warn when a new enumerator is left out.
QString FlightCheckWording::assessmentName(Assessment assessment) {
    switch (assessment) {
    case Assessment::highConcern: return t("High concern observed");
    case Assessment::caution: return t("Caution");
    case Assessment::noNamedIndicators: return t("No named indicators observed in this visit");
    case Assessment::inconclusive: break;
    }
    return t("Inconclusive");
}

// Only noNamedIndicators may say that nothing was observed; with any other assessment an empty
// list is put down to insufficient evidence.
QString FlightCheckWording::emptyFindingsMessage(Assessment assessment) {
    if (assessment == Assessment::noNamedIndicators) return t("No named indicators were observed in this visit.");
    return t("No finding is shown because the available evidence was not sufficient for a conclusion.");
}

// A complete run is worded as an assembled report, which tells the reader about the run and not
// about the page's assessment.
QString FlightCheckWording::runName(RunStatus status) {
    switch (status) {
    case RunStatus::queued: return t("queued");
    case RunStatus::running: return t("running");
    case RunStatus::complete: return t("report assembled");
    case RunStatus::failed: return t("ended incomplete");
    case RunStatus::canceled: return t("canceled");
    case RunStatus::expired: break;
    }
    return t("expired");
}

// Names how far the visit got; contactObserved shares the final return.
QString FlightCheckWording::contactName(ContactState state) {
    switch (state) {
    case ContactState::notCommitted: return t("navigation not committed");
    case ContactState::navigationCommitted: return t("navigation committed");
    case ContactState::contactObserved: break;
    }
    return t("destination contact observed");
}

// Low shares the final return, which keeps a result on every path.
QString FlightCheckWording::severityName(Severity severity) {
    switch (severity) {
    case Severity::high: return t("High");
    case Severity::medium: return t("Medium");
    case Severity::low: break;
    }
    return t("Low");
}

// Only the code is read. The finding's severity plays no part in the sentence, and an unknown code
// goes to the untrusted wording.
QString FlightCheckWording::findingExplanation(const Finding& finding) {
    if (const char* english = rowFor(findingRows, finding.code)) return t(english);
    return untrustedFindingExplanation(finding.code);
}

// The sentence asserts that the local assessment is inconclusive but does not make it so; that has
// to hold wherever this text is shown.
QString FlightCheckWording::untrustedFindingExplanation(const std::string& code) {
    return q(TF("Unrecognized indicator evidence (%@). Its remote severity is not trusted; the local assessment is "
                "inconclusive.",
                shown(code)));
}

// Unlike the wording for an unknown finding, the fallback mentions neither severity nor
// assessment.
QString FlightCheckWording::observationExplanation(const std::string& code) {
    if (const char* english = rowFor(observationRows, code)) return t(english);
    return q(TF("Unrecognized contextual evidence (%@).", shown(code)));
}

// The fallback leaves the received code out, so two different unknown stages read the same.
QString FlightCheckWording::stageName(const std::string& code) {
    if (const char* english = rowFor(stageRows, code)) return t(english);
    return t("Unrecognized scanner stage");
}

QString FlightCheckWording::stageStatusName(StageStatus status) {
    switch (status) {
    case StageStatus::complete: return t("complete");
    case StageStatus::unavailable: return t("unavailable");
    case StageStatus::limited: break;
    }
    return t("limited");
}

// The result is a subject for limitationLine, so the fallback keeps the tables' form of a noun
// followed by a bracketed reason.
QString FlightCheckWording::limitationName(const std::string& code) {
    if (const char* english = rowFor(limitationRows, code)) return t(english);
    return q(TF("Analysis (unrecognized limitation %@)", shown(code)));
}

// Compares raw codes, not translated names, so the choice does not depend on language. request_cap
// at "network" gives "Network capture (the request cap was reached) was limited."; at "render" the
// line ends "was limited during Page rendering."
QString FlightCheckWording::limitationLine(const std::string& code, const std::string& stage) {
    const std::string name = limitationName(code).toStdString();
    const char* own = rowFor(limitationStageRows, code);
    // The null test must come first, since comparing a string with a null pointer is undefined.
    // Codes without a stage of their own, such as timeout, take the longer form.
    if (own != nullptr && stage == own) return q(TF("%@ was limited.", name));
    return q(TF("%@ was limited during %@.", name, stageName(stage).toStdString()));
}

// An unknown kind gets a general phrase without the received code.
QString FlightCheckWording::navigationKindName(const std::string& kind) {
    if (const char* english = rowFor(navigationRows, kind)) return t(english);
    return t("unrecognized navigation");
}

// A status outside the table, an empty one included, reads as "unavailable", so it is never taken
// for valid or invalid.
QString FlightCheckWording::certificateName(const std::string& status) {
    if (const char* english = rowFor(certificateRows, status)) return t(english);
    // The same key as the stage status, so one translation serves both.
    return t("unavailable");
}

// Matches the single code "blocked" exactly; every other value gets the second phrase.
QString FlightCheckWording::downloadDispositionName(const std::string& disposition) {
    if (disposition == "blocked") return t("blocked");
    return t("sanitized metadata only");
}

}  // namespace gw
