// Report validation runs its checks cheapest first: the counts before any entry, then the
// aggregation, uniqueness and mandatory stages, then each list, the evidence and finally every
// reference, each a lookup in a set built once per report.
#include "protocol/FlightCheckReportValidation.h"

#include "protocol/FlightCheckDate.h"

#include "protocol/FlightCheckEvidenceValidation.h"
#include "protocol/FlightCheckTrust.h"
#include "protocol/FlightCheckWireForms.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <set>
#include <utility>

namespace gw::FlightCheck {
namespace {

using nlohmann::json;

// Each limit is inclusive, so 64 stages pass and 65 are refused. Only the stage list must also be
// non-empty; limitations, findings, observations and artifacts may each hold nothing.
constexpr std::size_t maximumStages = 64;
constexpr std::size_t maximumLimitations = 128;
constexpr std::size_t maximumFindings = 256;
constexpr std::size_t maximumObservations = 256;
constexpr std::size_t maximumArtifacts = 32;
// The two reference limits apply to each finding or observation by itself, not to the report as a
// whole.
constexpr std::size_t maximumEvidenceRefs = 32;
constexpr std::size_t maximumStageRefs = 16;
// 4 * 1024 * 1024 bytes, the largest size one artifact may declare.
constexpr std::int64_t maximumArtifactBytes = 4'194'304;

// --- Dates -----------------------------------------------------------------------------------

bool digitsAt(std::string_view text, std::size_t at, std::size_t count, int& value) {
    // The bounds test comes before any indexing, so callers may pass positions beyond the end and
    // simply get false. On failure value may be left partly built, so it counts only when the
    // result is true.
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// "YYYY-MM-DDTHH:MM:SS", optional ".fraction" when allowed, then "Z" or "+HH:MM" / "-HH:MM".
std::optional<Date> parseDateTime(std::string_view text, bool fractionAllowed) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The shortest accepted text is 20 characters: 19 for date and time plus a "Z". The length
    // test stands before the first direct index, text[4], and evaluation runs left to right, so it
    // must stay ahead of the separator tests.
    if (!digitsAt(text, 0, 4, year) || text.size() < 20 || text[4] != '-' || !digitsAt(text, 5, 2, month) ||
        text[7] != '-' || !digitsAt(text, 8, 2, day) || text[10] != 'T' || !digitsAt(text, 11, 2, hour) ||
        text[13] != ':' || !digitsAt(text, 14, 2, minute) || text[16] != ':' || !digitsAt(text, 17, 2, second)) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    // ok() knows month lengths and leap years, so 2023-02-29 is refused while 2024-02-29 passes. A
    // seconds value of 60 is refused too, which leaves no room for leap seconds.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    // The sum at the end is a nanosecond count, which in 64 bits reaches roughly 292 years either
    // side of 1970, so the year is limited before any arithmetic. The limit applies to the year as
    // written, before the offset is taken off.
    if (year < FlightCheckDate::firstRepresentableYear || year > FlightCheckDate::lastRepresentableYear) {
        return std::nullopt;
    }

    std::size_t at = 19;
    std::chrono::nanoseconds fraction{0};
    if (at < text.size() && text[at] == '.') {
        if (!fractionAllowed) return std::nullopt;
        ++at;
        const std::size_t start = at;
        std::int64_t nanoseconds = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            // Digits after the ninth are still consumed, so the zone is found behind them, but
            // they add nothing: the fraction is cut to nanoseconds rather than rounded, and the
            // total cannot overflow.
            if (at - start < 9) nanoseconds = nanoseconds * 10 + (text[at] - '0');
            ++at;
        }
        // A bare "." with no digit after it is refused.
        if (at == start) return std::nullopt;
        // Scales a short fraction up to nanoseconds: ".25" reads as 25 after two digits, and seven
        // multiplications by ten make it 250000000. With nine or more digits the loop does not
        // run.
        for (std::size_t i = at - start; i < 9; ++i) nanoseconds *= 10;
        fraction = std::chrono::nanoseconds(nanoseconds);
    }

    int offsetMinutes = 0;
    if (at < text.size() && text[at] == 'Z') {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        int offsetHours = 0, offsetMinute = 0;
        // digitsAt guards its own reads, but the colon is indexed directly, so its position is
        // checked against the length first.
        if (!digitsAt(text, at + 1, 2, offsetHours) || at + 3 >= text.size() || text[at + 3] != ':' ||
            !digitsAt(text, at + 4, 2, offsetMinute) || offsetHours > 23 || offsetMinute > 59) {
            return std::nullopt;
        }
        // at still points at the sign here, so it must be read before at moves on. "+05:30" gives
        // 330 and "-05:30" gives -330.
        offsetMinutes = (offsetHours * 60 + offsetMinute) * (text[at] == '-' ? -1 : 1);
        // Steps over the sign, two hour digits, the colon and two minute digits.
        at += 6;
    } else {
        // A time without a zone is refused rather than taken as UTC or local time.
        return std::nullopt;
    }
    // The zone must end the text; trailing characters, even a space, make it invalid.
    if (at != text.size()) return std::nullopt;

    // Local time minus offset gives UTC. For 10:30 at "+02:00" the minutes term is 30 - 120 = -90,
    // so the result is 08:30 UTC; a negative term carries into the previous hour or day by itself.
    const auto sinceEpoch = std::chrono::sys_days(date).time_since_epoch() + std::chrono::hours(hour) +
                            std::chrono::minutes(minute - offsetMinutes) + std::chrono::seconds(second);
    // duration_cast drops whatever part of the fraction is finer than the tick of Date.
    return Date(std::chrono::duration_cast<Date::duration>(sinceEpoch + fraction));
}

// --- Shape -----------------------------------------------------------------------------------

using Names = std::initializer_list<std::string_view>;

// An initializer_list does not own its elements. Initialising each list directly from braces keeps
// the array behind it alive as long as the list; assigning a braced list to one later would leave
// it dangling. A name must not appear twice in a list, because exactObject compares sizes.
const Names reportNames = {"version",  "run_status",   "contact_state", "assessment", "stages",
                           "limitations", "findings",  "observations", "evidence",   "artifacts"};
const Names stageNames = {"code", "status", "at", "provenance", "analyzer_version"};
const Names limitationNames = {"code", "stage", "at"};
const Names findingNames = {"code", "severity", "evidence_refs", "stage_refs"};
const Names observationNames = {"code", "evidence_refs", "stage_refs"};
const Names artifactNames = {"id", "media_type", "sha256", "bytes"};
const Names evidenceNames = {"redirects",       "final_url",      "dns_resolutions",   "tls_connections",
                             "final_response",  "page",           "forms_analyzed",    "forms",
                             "contacted_origins", "behavior_analysis", "download_analysis", "screenshot_artifact_id"};
const Names redirectNames = {"url", "kind", "status"};
const Names resolutionNames = {"hostname", "answers"};
const Names answerNames = {"address", "ttl_seconds"};
const Names connectionNames = {"origin", "status", "protocol", "subject", "issuer", "dns_names", "not_before", "not_after"};
const Names responseNames = {"status", "content_type", "security_headers"};
const Names headerNames = {"content_security_policy",    "frame_protection",          "strict_transport_security",
                           "referrer_policy",            "permissions_policy",        "x_content_type_options",
                           "cross_origin_opener_policy", "cross_origin_embedder_policy"};
const Names pageNames = {"render_status", "title",        "language",     "brand_claims",
                         "dom_analyzed",  "visible_text_analyzed", "ocr_analyzed", "frames_analyzed"};
const Names formNames = {"field_kinds", "action_origin", "declared_method"};
const Names originNames = {"origin", "resource_types", "request_count", "transferred_bytes"};
const Names behaviorNames = {"analyzed", "codes"};
const Names downloadNames = {"analyzed", "attempts"};
const Names attemptNames = {"name", "media_type", "bytes", "sha256", "disposition"};

// An object whose member names are exactly `names` (the strict reader has refused repeats).
bool exactObject(const json& value, Names names) {
    // Equal sizes plus every expected name present leaves no room for an extra member, so unknown
    // names need no search of their own.
    if (!value.is_object() || value.size() != names.size()) return false;
    return std::all_of(names.begin(), names.end(), [&](std::string_view name) { return value.contains(name); });
}

// The member under `name` of an object already known to have it.
const json& member(const json& object, std::string_view name) { return *object.find(name); }

// An empty array passes; one element that is not an object, or has a missing or extra member,
// refuses the whole array.
bool exactArray(const json& value, Names names) {
    if (!value.is_array()) return false;
    return std::all_of(value.begin(), value.end(), [&](const json& element) { return exactObject(element, names); });
}

// --- Report rules ----------------------------------------------------------------------------

template <typename T, typename Key>
bool unique(const std::vector<T>& values, Key key) {
    // The key type is deduced in an unevaluated context, so front() is never called and an empty
    // vector is fine. Keys are copied into the set, and the first repeat ends the walk.
    std::set<std::decay_t<decltype(key(values.front()))>> seen;
    for (const T& value : values) {
        if (!seen.insert(key(value)).second) return false;
    }
    return true;
}

// Empty text is refused here on top of the limits validText applies.
bool validStageText(const std::string& text) { return !text.empty() && validText(text, 256); }

// Holds the names a citation may point at. validateReport fills the sets in step with its checks,
// so a set must be complete before anything is resolved against it.
struct Referents {
    std::set<std::string> stages;
    std::set<std::string> artifacts;
    std::set<std::string> evidence;

    // The prefix picks the set, and what follows it is looked up: "stage:render" needs a stage
    // with the code "render". A prefixed reference that misses is not tried against the evidence
    // set, and a bare one is looked up only there.
    bool resolves(const std::string& reference) const {
        constexpr std::string_view stagePrefix = "stage:";
        constexpr std::string_view artifactPrefix = "artifact:";
        if (reference.starts_with(stagePrefix)) return stages.count(reference.substr(stagePrefix.size())) > 0;
        if (reference.starts_with(artifactPrefix)) return artifacts.count(reference.substr(artifactPrefix.size())) > 0;
        return evidence.count(reference) > 0;
    }
};

// At least one evidence reference and one stage reference are required. The two lists are written
// differently: stageRefs hold bare stage codes, while a stage cited in evidenceRefs needs the
// "stage:" prefix.
bool validCitations(const std::string& code, const std::vector<std::string>& evidenceRefs,
                    const std::vector<std::string>& stageRefs, const Referents& referents) {
    if (!validCode(code)) return false;
    if (evidenceRefs.empty() || evidenceRefs.size() > maximumEvidenceRefs) return false;
    if (stageRefs.empty() || stageRefs.size() > maximumStageRefs) return false;
    return std::all_of(stageRefs.begin(), stageRefs.end(),
                       [&](const std::string& stage) { return referents.stages.count(stage) > 0; }) &&
           std::all_of(evidenceRefs.begin(), evidenceRefs.end(),
                       [&](const std::string& reference) { return referents.resolves(reference); });
}

}  // namespace

// One to 96 characters, starting with a lowercase letter or digit. The ranges are spelled out in
// ASCII, so the result does not depend on the locale: "tls.v1-2" passes, while "Tls" and ".tls" do
// not.
bool validCode(std::string_view text) {
    if (text.empty() || text.size() > 96) return false;
    const auto lowerOrDigit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!lowerOrDigit(text.front())) return false;
    return std::all_of(text.begin() + 1, text.end(),
                       [&](char c) { return lowerOrDigit(c) || c == '.' || c == '-' || c == '_'; });
}

std::optional<Date> parseReportDate(std::string_view text) {
    // Also bounds the fraction: after 19 characters of date and time and the ".", at most 19
    // digits fit before a "Z", or 14 before a numeric offset.
    if (text.size() > 40) return std::nullopt;
    return parseDateTime(text, true);
}

std::optional<Date> parseInternetDate(std::string_view text) { return parseDateTime(text, false); }

// Checks member names and nesting only. Strings, numbers and lists of plain values are tested for
// presence, not for type or content. Each object passes exactObject before member() reaches into
// it, and that order must be kept.
bool reportJSONHasExactShape(const json& report) {
    if (!exactObject(report, reportNames)) return false;
    if (!exactArray(member(report, "stages"), stageNames) || !exactArray(member(report, "limitations"), limitationNames) ||
        !exactArray(member(report, "findings"), findingNames) ||
        !exactArray(member(report, "observations"), observationNames) ||
        !exactArray(member(report, "artifacts"), artifactNames)) {
        return false;
    }
    const json& evidence = member(report, "evidence");
    // A null or any other non-object value fails here, so evidence cannot be left out by writing
    // null.
    if (!exactObject(evidence, evidenceNames)) return false;
    if (!exactArray(member(evidence, "redirects"), redirectNames)) return false;
    const json& resolutions = member(evidence, "dns_resolutions");
    if (!exactArray(resolutions, resolutionNames)) return false;
    // The answers are nested one level deeper, so they are checked per resolution, after the outer
    // array has proved that every element has the member.
    for (const json& resolution : resolutions) {
        if (!exactArray(member(resolution, "answers"), answerNames)) return false;
    }
    if (!exactArray(member(evidence, "tls_connections"), connectionNames)) return false;
    const json& response = member(evidence, "final_response");
    if (!exactObject(response, responseNames) || !exactObject(member(response, "security_headers"), headerNames)) {
        return false;
    }
    if (!exactObject(member(evidence, "page"), pageNames)) return false;
    if (!exactArray(member(evidence, "forms"), formNames) ||
        !exactArray(member(evidence, "contacted_origins"), originNames)) {
        return false;
    }
    if (!exactObject(member(evidence, "behavior_analysis"), behaviorNames)) return false;
    const json& downloads = member(evidence, "download_analysis");
    return exactObject(downloads, downloadNames) && exactArray(member(downloads, "attempts"), attemptNames);
}

bool validateReport(const Report& report, const FlightCheckTrust&) {
    // Counts.
    if (report.stages.empty() || report.stages.size() > maximumStages ||
        report.limitations.size() > maximumLimitations || report.findings.size() > maximumFindings ||
        report.observations.size() > maximumObservations || report.artifacts.size() > maximumArtifacts) {
        return false;
    }
    // The assessment the report calls for, unique stages and artifacts, the mandatory stages.
    if (!report.hasValidWireAggregation()) return false;
    // Repeats must be refused before the codes go into the set below, which would merge them
    // silently.
    if (!unique(report.stages, [](const Stage& s) { return s.code; })) return false;
    if (!unique(report.artifacts, [](const ArtifactDescriptor& a) { return a.id; })) return false;
    // Stage codes are collected first because limitations, findings and observations refer to
    // them. Artifact ids follow once each artifact is accepted, and evidence references once the
    // evidence is, so the citations at the end see all three sets filled.
    Referents referents;
    for (const Stage& stage : report.stages) referents.stages.insert(stage.code);
    for (const std::string_view code : Report::mandatoryStageCodesV1) {
        // Only the presence of a mandatory stage is required here; its status plays no part in
        // this test.
        if (referents.stages.count(std::string(code)) == 0) return false;
    }
    // Stages.
    for (const Stage& stage : report.stages) {
        if (!validCode(stage.code) || !validStageText(stage.provenance) || !validStageText(stage.analyzerVersion) ||
            !parseReportDate(stage.at)) {
            return false;
        }
    }
    // Limitations: a report names each limitation once, by its code, whichever stages met it.
    for (const Limitation& limitation : report.limitations) {
        // A limitation must name a stage the report lists, by its bare code.
        if (!validCode(limitation.code) || referents.stages.count(limitation.stage) == 0 ||
            !parseReportDate(limitation.at)) {
            return false;
        }
    }
    // Two limitations with the same code are refused even when their stages or times differ.
    if (!unique(report.limitations, [](const Limitation& l) { return l.code; })) return false;
    // Artifacts.
    if (!std::is_sorted(report.artifacts.begin(), report.artifacts.end(),
                        [](const ArtifactDescriptor& a, const ArtifactDescriptor& b) { return a.id < b.id; })) {
        return false;
    }
    std::map<std::string, ArtifactDescriptor> artifactsByID;
    for (const ArtifactDescriptor& artifact : report.artifacts) {
        if (!FlightCheckWireForms::strictBase64URL(artifact.id, 16) ||
            (artifact.mediaType != "image/png" && artifact.mediaType != "image/jpeg") || artifact.bytes < 1 ||
            artifact.bytes > maximumArtifactBytes || !FlightCheckWireForms::strictBase64URL(artifact.sha256, 32)) {
            return false;
        }
        // Cannot collide, since the ids are unique. The map lets the evidence check look up an
        // artifact's descriptor by id.
        artifactsByID.emplace(artifact.id, artifact);
        referents.artifacts.insert(artifact.id);
    }
    // Different ids may not carry the same digest, so one content cannot be listed as two
    // artifacts.
    if (!unique(report.artifacts, [](const ArtifactDescriptor& a) { return a.sha256; })) return false;
    // Evidence, and the ground for "no named indicators".
    auto evidenceReferences = validateEvidence(report.evidence, artifactsByID);
    // An empty optional means the evidence was refused; otherwise it holds the references that
    // citations may use without a prefix.
    if (!evidenceReferences) return false;
    referents.evidence = std::move(*evidenceReferences);
    // Only this assessment puts an extra demand on the evidence; reports with any other assessment
    // pass on.
    if (report.assessment == Assessment::noNamedIndicators && !report.evidence.supportsNegativeAssessment()) {
        return false;
    }
    // Findings and observations, each citing only what the report holds.
    for (const Finding& finding : report.findings) {
        if (!validCitations(finding.code, finding.evidenceRefs, finding.stageRefs, referents)) return false;
    }
    // Codes are unique within findings and, separately, within observations. One code standing in
    // both lists is not caught here but by the tables in classificationMatches.
    if (!unique(report.findings, [](const Finding& f) { return f.code; })) return false;
    for (const Observation& observation : report.observations) {
        if (!validCitations(observation.code, observation.evidenceRefs, observation.stageRefs, referents)) return false;
    }
    return unique(report.observations, [](const Observation& o) { return o.code; });
}

// Compares the codes and labels a report uses with tables supplied by the caller. The test runs
// one way: each entry of the report must be in the tables, but table entries the report does not
// use are no reason to refuse it. Empty lists pass.
bool Report::classificationMatches(const std::map<std::string, Severity>& findingSeverities,
                                   const std::set<std::string>& observationCodes,
                                   const std::map<std::string, std::string>& stageProvenance,
                                   const std::map<std::string, std::string>& stageAnalyzerVersions,
                                   const std::set<std::string>& limitationCodes,
                                   const std::set<std::string>& behaviorCodes) const {
    // Uses find because the tables are const and an unknown key has to fail, not compare against a
    // default value.
    const auto entryEquals = [](const auto& table, const std::string& key, const auto& expected) {
        const auto found = table.find(key);
        return found != table.end() && found->second == expected;
    };
    for (const Finding& finding : findings) {
        // The severity must equal the table's value exactly; a lower or higher one fails. A code
        // found in both the finding and the observation tables can be used as neither, since each
        // loop refuses codes known to the other table.
        if (!entryEquals(findingSeverities, finding.code, finding.severity) || observationCodes.count(finding.code)) {
            return false;
        }
    }
    for (const Observation& observation : observations) {
        if (!observationCodes.count(observation.code) || findingSeverities.count(observation.code)) return false;
    }
    for (const Stage& stage : stages) {
        if (!entryEquals(stageProvenance, stage.code, stage.provenance)) return false;
    }
    // Provenance and analyzer version come from separate tables, so a stage must be listed in
    // both, and a stage missing from either refuses the report.
    for (const Stage& stage : stages) {
        if (!entryEquals(stageAnalyzerVersions, stage.code, stage.analyzerVersion)) return false;
    }
    for (const Limitation& limitation : limitations) {
        if (!limitationCodes.count(limitation.code)) return false;
    }
    // An empty list of behaviour codes passes; a single unknown code refuses the report.
    return std::all_of(evidence.behaviorAnalysis.codes.begin(), evidence.behaviorAnalysis.codes.end(),
                       [&](const std::string& code) { return behaviorCodes.count(code) > 0; });
}

}  // namespace gw::FlightCheck
