// The JSON form of the report model: raw values, decoding and the export encoding.
#include "protocol/FlightCheckReport.h"

#include "protocol/FlightCheckWireForms.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace gw::FlightCheck {
namespace {

using nlohmann::json;

// Maps the report model and its provenance to and from nlohmann JSON. For decoding, each object is
// wrapped in a Fields reader that throws at the first member breaking its rules, and small
// functions, one for each struct, nest through it until the whole value is built; the public
// decode functions turn an exception into an empty result. Encoding mirrors this with an `encode`
// overload for each struct, and both directions share the enumeration tables. Members nobody asks
// for are ignored, so a caller that needs an exact shape must check it before decoding, as
// openReport does.
template <typename Enumeration, std::size_t N>
using RawTable = std::array<std::pair<Enumeration, std::string_view>, N>;

// Each of these tables serves both directions of one enumeration, so a case without a row cannot
// be decoded and is encoded as an empty text. The size must equal the number of rows: a larger one
// compiles but adds filler rows whose text is empty, and caseIn would match them.
constexpr RawTable<Assessment, 4> assessments = {{
    {Assessment::highConcern, "high_concern"},
    {Assessment::caution, "caution"},
    {Assessment::noNamedIndicators, "no_named_indicators_observed_in_this_visit"},
    {Assessment::inconclusive, "inconclusive"},
}};
constexpr RawTable<StageStatus, 3> stageStatuses = {{
    {StageStatus::complete, "complete"}, {StageStatus::unavailable, "unavailable"}, {StageStatus::limited, "limited"},
}};
constexpr RawTable<Severity, 3> severities = {{
    {Severity::high, "high"}, {Severity::medium, "medium"}, {Severity::low, "low"},
}};
constexpr RawTable<RunStatus, 6> runStatuses = {{
    {RunStatus::queued, "queued"}, {RunStatus::running, "running"}, {RunStatus::complete, "complete"},
    {RunStatus::failed, "failed"}, {RunStatus::canceled, "canceled"}, {RunStatus::expired, "expired"},
}};
constexpr RawTable<ContactState, 3> contactStates = {{
    {ContactState::notCommitted, "not_committed"},
    {ContactState::navigationCommitted, "navigation_committed"},
    {ContactState::contactObserved, "contact_observed"},
}};

template <typename Enumeration, std::size_t N>
std::string_view rawIn(const RawTable<Enumeration, N>& table, Enumeration value) {
    for (const auto& [candidate, raw] : table) {
        if (candidate == value) return raw;
    }
    // Reached only for a value that has no row. The encoder then writes an empty text, which
    // decoding refuses because no row carries one.
    return {};
}

// The match is exact and case-sensitive: "complete" gives a stage status, "Complete" gives
// nothing.
template <typename Enumeration, std::size_t N>
std::optional<Enumeration> caseIn(const RawTable<Enumeration, N>& table, std::string_view text) {
    for (const auto& [candidate, raw] : table) {
        if (raw == text) return candidate;
    }
    return std::nullopt;
}

// Thrown inside decoding only, and caught at its two entry points.
struct Refused {};

// The fields of one JSON object, read by the rules of the report's JSON form.
class Fields {
public:
    // Holds a reference, so the JSON value must outlive the reader. The throw here is also what
    // refuses a list element or nested member that is not an object, since each struct's decoder
    // starts by building a reader.
    explicit Fields(const json& object) : object_(object) {
        if (!object_.is_object()) throw Refused{};
    }

    // An empty string is a valid text; only a missing member, a null or another type throws.
    std::string text(const char* key) const { return textOf(required(key)); }

    // A missing key and a null both mean no value, whereas the binding's decoder refuses a missing
    // key. Any other value that is not a string still throws.
    std::optional<std::string> optionalText(const char* key) const {
        const auto found = object_.find(key);
        if (found == object_.end() || found->is_null()) return std::nullopt;
        return textOf(*found);
    }

    // Both bounds are inclusive. The defaults admit the whole signed 64-bit range, so a number is
    // narrowed only where the call passes bounds, as it does for ttl_seconds.
    std::int64_t integer(const char* key, std::int64_t lowest = INT64_MIN, std::int64_t highest = INT64_MAX) const {
        const auto value = FlightCheckWireForms::jsonInteger(&required(key));
        if (!value || *value < lowest || *value > highest) throw Refused{};
        return *value;
    }

    bool flag(const char* key) const {
        const auto value = FlightCheckWireForms::jsonBoolean(&required(key));
        // Tests whether a boolean was read, not its value, so a decoded false is returned and not
        // taken for a refusal.
        if (!value) throw Refused{};
        return *value;
    }

    // The caller names the enumeration, which selects the fromRawValue specialization and through
    // it the table. An unknown text refuses the whole document being decoded, not just this
    // member.
    template <typename Enumeration>
    Enumeration enumeration(const char* key) const {
        const auto value = fromRawValue<Enumeration>(text(key));
        if (!value) throw Refused{};
        return *value;
    }

    // Order and repeats stay as received, and an empty array gives an empty list. A single element
    // that is not a string refuses everything.
    std::vector<std::string> texts(const char* key) const {
        std::vector<std::string> values;
        for (const auto& element : array(key)) values.push_back(textOf(element));
        return values;
    }

    // T cannot be deduced from the arguments, so callers write it out. `decode` runs once for each
    // element in order; if it throws, the partly filled vector is discarded with the rest of the
    // decoding.
    template <typename T, typename Decode>
    std::vector<T> list(const char* key, Decode decode) const {
        std::vector<T> values;
        for (const auto& element : array(key)) values.push_back(decode(element));
        return values;
    }

    // Hands out the raw value so that a nested object can be passed on to its own decoder, as
    // evidence and finalResponse do. Null counts as missing.
    const json& required(const char* key) const {
        const auto found = object_.find(key);
        if (found == object_.end() || found->is_null()) throw Refused{};
        return *found;
    }

private:
    static std::string textOf(const json& value) {
        if (!value.is_string()) throw Refused{};
        return value.get<std::string>();
    }

    // The array itself is mandatory, so a report without findings must carry an empty array and
    // not leave the key out.
    const json& array(const char* key) const {
        const json& value = required(key);
        if (!value.is_array()) throw Refused{};
        return value;
    }

    const json& object_;
};

// The braces fill the struct by position, so the reads must follow the order of Stage's own
// fields. Four of the five are texts, and swapping two of them would compile unnoticed. The same
// care applies to the other decoders that return a braced list.
Stage stage(const json& value) {
    const Fields f(value);
    return {f.text("code"), f.enumeration<StageStatus>("status"), f.text("at"), f.text("provenance"),
            f.text("analyzer_version")};
}

Limitation limitation(const json& value) {
    const Fields f(value);
    return {f.text("code"), f.text("stage"), f.text("at")};
}

// The references are read as plain texts. Whether they name a stage or a piece of evidence that
// exists is not decided here.
Finding finding(const json& value) {
    const Fields f(value);
    return {f.text("code"), f.enumeration<Severity>("severity"), f.texts("evidence_refs"), f.texts("stage_refs")};
}

Observation observation(const json& value) {
    const Fields f(value);
    return {f.text("code"), f.texts("evidence_refs"), f.texts("stage_refs")};
}

NavigationHop hop(const json& value) {
    const Fields f(value);
    return {f.text("url"), f.text("kind"), f.integer("status")};
}

DNSAnswer dnsAnswer(const json& value) {
    const Fields f(value);
    // The bounds make the narrowing cast lossless: 4294967295 is the largest value accepted, while
    // 4294967296 would otherwise wrap to 0 and -1 to 4294967295. Both throw instead.
    return {f.text("address"), static_cast<std::uint32_t>(f.integer("ttl_seconds", 0, UINT32_MAX))};
}

DNSResolution dnsResolution(const json& value) {
    const Fields f(value);
    return {f.text("hostname"), f.list<DNSAnswer>("answers", dnsAnswer)};
}

// The validity dates remain texts as received; nothing here parses or compares them.
TLSEvidence tls(const json& value) {
    const Fields f(value);
    return {f.text("origin"),  f.text("status"),        f.text("protocol"),   f.text("subject"),
            f.text("issuer"),  f.texts("dns_names"),    f.text("not_before"), f.text("not_after")};
}

// Two policies are texts and the other six are flags. With six booleans side by side, a swapped
// pair would silently exchange the results of two headers.
SecurityHeaders securityHeaders(const json& value) {
    const Fields f(value);
    return {f.text("content_security_policy"),  f.text("frame_protection"),
            f.flag("strict_transport_security"), f.flag("referrer_policy"),
            f.flag("permissions_policy"),        f.flag("x_content_type_options"),
            f.flag("cross_origin_opener_policy"), f.flag("cross_origin_embedder_policy")};
}

FinalResponse finalResponse(const json& value) {
    const Fields f(value);
    return {f.integer("status"), f.text("content_type"), securityHeaders(f.required("security_headers"))};
}

PageIdentity page(const json& value) {
    const Fields f(value);
    return {f.text("render_status"),   f.text("title"),  f.text("language"),
            f.texts("brand_claims"),   f.flag("dom_analyzed"), f.flag("visible_text_analyzed"),
            f.flag("ocr_analyzed"),    f.flag("frames_analyzed")};
}

FormEvidence form(const json& value) {
    const Fields f(value);
    return {f.texts("field_kinds"), f.text("action_origin"), f.text("declared_method")};
}

OriginEvidence origin(const json& value) {
    const Fields f(value);
    return {f.text("origin"), f.texts("resource_types"), f.integer("request_count"), f.integer("transferred_bytes")};
}

// The flag and the codes are read independently, so codes beside a false `analyzed` still decode.
// Downloads work the same way.
BehaviorAnalysis behavior(const json& value) {
    const Fields f(value);
    return {f.flag("analyzed"), f.texts("codes")};
}

AttemptedDownload attemptedDownload(const json& value) {
    const Fields f(value);
    return {f.text("name"), f.text("media_type"), f.integer("bytes"), f.text("sha256"), f.text("disposition")};
}

DownloadAnalysis downloads(const json& value) {
    const Fields f(value);
    return {f.flag("analyzed"), f.list<AttemptedDownload>("attempts", attemptedDownload)};
}

// Everything but the screenshot ID is mandatory, even for an analysis that did not run: `forms`
// must be an array, if only an empty one, when `forms_analyzed` is false.
Evidence evidence(const json& value) {
    const Fields f(value);
    Evidence e;
    e.redirects = f.list<NavigationHop>("redirects", hop);
    e.finalURL = f.text("final_url");
    e.dnsResolutions = f.list<DNSResolution>("dns_resolutions", dnsResolution);
    e.tlsConnections = f.list<TLSEvidence>("tls_connections", tls);
    e.finalResponse = finalResponse(f.required("final_response"));
    e.page = page(f.required("page"));
    e.formsAnalyzed = f.flag("forms_analyzed");
    e.forms = f.list<FormEvidence>("forms", form);
    e.contactedOrigins = f.list<OriginEvidence>("contacted_origins", origin);
    e.behaviorAnalysis = behavior(f.required("behavior_analysis"));
    e.downloadAnalysis = downloads(f.required("download_analysis"));
    // Takes both written forms of an absent ID: encodeReport leaves the key out, while
    // encodeReportPayload adds it as null.
    e.screenshotArtifactID = f.optionalText("screenshot_artifact_id");
    return e;
}

ArtifactDescriptor artifactDescriptor(const json& value) {
    const Fields f(value);
    return {f.text("id"), f.text("media_type"), f.text("sha256"), f.integer("bytes")};
}

// The version is copied without being compared; openReport checks it against its contract after
// decoding.
Report report(const json& value) {
    const Fields f(value);
    Report r;
    r.version = f.text("version");
    r.runStatus = f.enumeration<RunStatus>("run_status");
    r.contactState = f.enumeration<ContactState>("contact_state");
    r.assessment = f.enumeration<Assessment>("assessment");
    r.stages = f.list<Stage>("stages", stage);
    r.limitations = f.list<Limitation>("limitations", limitation);
    r.findings = f.list<Finding>("findings", finding);
    r.observations = f.list<Observation>("observations", observation);
    r.evidence = evidence(f.required("evidence"));
    r.artifacts = f.list<ArtifactDescriptor>("artifacts", artifactDescriptor);
    // Decoding has no vocabularies to judge the codes by, so the flag starts as true whatever they
    // are. openReport replaces it with the result of its vocabulary check; another caller has to
    // settle it for itself.
    r.classificationTrusted = true;
    return r;
}

// Holds the moments and component pairs of a report binding, without its identity texts, nonce and
// artifact hashes. A missing moment key is accepted here, which fits encodeProvenance leaving it
// out.
Provenance provenance(const json& value) {
    const Fields f(value);
    return {f.text("accepted_at"),
            f.optionalText("navigation_committed_at"),
            f.optionalText("contact_observed_at"),
            f.text("reported_at"),
            f.text("browser_version"),
            f.text("browser_image_digest"),
            f.text("ruleset_version"),
            f.text("ruleset_digest"),
            f.text("stage_manifest_version"),
            f.text("stage_manifest_digest"),
            f.text("processor_manifest_version"),
            f.text("processor_manifest_digest"),
            f.text("profile_version"),
            f.text("profile_digest")};
}

template <typename T, typename Encode>
json encodeList(const std::vector<T>& values, Encode encode) {
    // Starting from an explicit array makes an empty vector come out as []. A default-constructed
    // json is null, which decoding would refuse as a missing member.
    json array = json::array();
    for (const auto& value : values) array.push_back(encode(value));
    return array;
}

json texts(const std::vector<std::string>& values) { return encodeList(values, [](const std::string& v) { return json(v); }); }

// Without a value the key is not written at all, and Fields::optionalText reads that back as
// absent.
void putOptional(json& object, const char* key, const std::optional<std::string>& value) {
    if (value) object[key] = *value;
}

// nlohmann builds an object from a braced list only when every element is a pair that starts with
// a string; otherwise the list becomes an array. Each entry in these encoders must keep that
// shape.
json encode(const Stage& s) {
    return {{"code", s.code}, {"status", rawValue(s.status)}, {"at", s.at}, {"provenance", s.provenance},
            {"analyzer_version", s.analyzerVersion}};
}
json encode(const Limitation& l) { return {{"code", l.code}, {"stage", l.stage}, {"at", l.at}}; }
json encode(const Finding& f) {
    return {{"code", f.code}, {"severity", rawValue(f.severity)}, {"evidence_refs", texts(f.evidenceRefs)},
            {"stage_refs", texts(f.stageRefs)}};
}
json encode(const Observation& o) {
    return {{"code", o.code}, {"evidence_refs", texts(o.evidenceRefs)}, {"stage_refs", texts(o.stageRefs)}};
}
json encode(const NavigationHop& h) { return {{"url", h.url}, {"kind", h.kind}, {"status", h.status}}; }
json encode(const DNSAnswer& a) { return {{"address", a.address}, {"ttl_seconds", a.ttlSeconds}}; }
// An overloaded name cannot be passed as a template argument by itself, so a generic lambda wraps
// `encode` and the overload is chosen from the element type.
json encode(const DNSResolution& r) {
    return {{"hostname", r.hostname}, {"answers", encodeList(r.answers, [](const auto& v) { return encode(v); })}};
}
json encode(const TLSEvidence& t) {
    return {{"origin", t.origin},     {"status", t.status},         {"protocol", t.protocol},
            {"subject", t.subject},   {"issuer", t.issuer},         {"dns_names", texts(t.dnsNames)},
            {"not_before", t.notBefore}, {"not_after", t.notAfter}};
}
json encode(const SecurityHeaders& h) {
    return {{"content_security_policy", h.contentSecurityPolicy},
            {"frame_protection", h.frameProtection},
            {"strict_transport_security", h.strictTransportSecurity},
            {"referrer_policy", h.referrerPolicy},
            {"permissions_policy", h.permissionsPolicy},
            {"x_content_type_options", h.xContentTypeOptions},
            {"cross_origin_opener_policy", h.crossOriginOpenerPolicy},
            {"cross_origin_embedder_policy", h.crossOriginEmbedderPolicy}};
}
json encode(const FinalResponse& r) {
    return {{"status", r.status}, {"content_type", r.contentType}, {"security_headers", encode(r.securityHeaders)}};
}
json encode(const PageIdentity& p) {
    return {{"render_status", p.renderStatus},     {"title", p.title},
            {"language", p.language},              {"brand_claims", texts(p.brandClaims)},
            {"dom_analyzed", p.domAnalyzed},       {"visible_text_analyzed", p.visibleTextAnalyzed},
            {"ocr_analyzed", p.ocrAnalyzed},       {"frames_analyzed", p.framesAnalyzed}};
}
json encode(const FormEvidence& f) {
    return {{"field_kinds", texts(f.fieldKinds)}, {"action_origin", f.actionOrigin}, {"declared_method", f.declaredMethod}};
}
json encode(const OriginEvidence& o) {
    return {{"origin", o.origin}, {"resource_types", texts(o.resourceTypes)}, {"request_count", o.requestCount},
            {"transferred_bytes", o.transferredBytes}};
}
json encode(const BehaviorAnalysis& b) { return {{"analyzed", b.analyzed}, {"codes", texts(b.codes)}}; }
json encode(const AttemptedDownload& d) {
    return {{"name", d.name}, {"media_type", d.mediaType}, {"bytes", d.bytes}, {"sha256", d.sha256},
            {"disposition", d.disposition}};
}
json encode(const DownloadAnalysis& d) {
    return {{"analyzed", d.analyzed}, {"attempts", encodeList(d.attempts, [](const auto& v) { return encode(v); })}};
}
json encode(const ArtifactDescriptor& a) {
    return {{"id", a.id}, {"media_type", a.mediaType}, {"sha256", a.sha256}, {"bytes", a.bytes}};
}
json encode(const Evidence& e) {
    // The lambda finds only overloads declared above it, because argument-dependent lookup does
    // not reach into the unnamed namespace. An encoder for a new element type therefore has to
    // stand before this function.
    const auto each = [](const auto& v) { return encode(v); };
    json object = {{"redirects", encodeList(e.redirects, each)},
                   {"final_url", e.finalURL},
                   {"dns_resolutions", encodeList(e.dnsResolutions, each)},
                   {"tls_connections", encodeList(e.tlsConnections, each)},
                   {"final_response", encode(e.finalResponse)},
                   {"page", encode(e.page)},
                   {"forms_analyzed", e.formsAnalyzed},
                   {"forms", encodeList(e.forms, each)},
                   {"contacted_origins", encodeList(e.contactedOrigins, each)},
                   {"behavior_analysis", encode(e.behaviorAnalysis)},
                   {"download_analysis", encode(e.downloadAnalysis)}};
    putOptional(object, "screenshot_artifact_id", e.screenshotArtifactID);
    return object;
}

}  // namespace

// The returned views point at string literals and stay valid for the whole run of the program.
std::string_view rawValue(Assessment value) { return rawIn(assessments, value); }
std::string_view rawValue(StageStatus value) { return rawIn(stageStatuses, value); }
std::string_view rawValue(Severity value) { return rawIn(severities, value); }
std::string_view rawValue(RunStatus value) { return rawIn(runStatuses, value); }
std::string_view rawValue(ContactState value) { return rawIn(contactStates, value); }

// Fields::enumeration depends on these specializations, so a new enumeration in the report needs
// its own table, a rawValue overload and a specialization here.
template <>
std::optional<Assessment> fromRawValue<Assessment>(std::string_view text) { return caseIn(assessments, text); }
template <>
std::optional<StageStatus> fromRawValue<StageStatus>(std::string_view text) { return caseIn(stageStatuses, text); }
template <>
std::optional<Severity> fromRawValue<Severity>(std::string_view text) { return caseIn(severities, text); }
template <>
std::optional<RunStatus> fromRawValue<RunStatus>(std::string_view text) { return caseIn(runStatuses, text); }
template <>
std::optional<ContactState> fromRawValue<ContactState>(std::string_view text) { return caseIn(contactStates, text); }

// Defined by exclusion: complete, failed, canceled and expired are terminal, and a status added
// later would be too unless it is named here.
bool isTerminal(RunStatus status) { return status != RunStatus::queued && status != RunStatus::running; }

// Catches everything, so a refused member, an nlohmann error and a failed allocation all look the
// same to the caller. No partly decoded report gets out.
std::optional<Report> decodeReport(const json& object) {
    try {
        return report(object);
    } catch (...) {
        return std::nullopt;
    }
}

// Proves structure only: dates, versions and digests may be any text.
std::optional<Provenance> decodeProvenance(const json& object) {
    try {
        return provenance(object);
    } catch (...) {
        return std::nullopt;
    }
}

// Plain json sorts members by name, so the written order does not follow this list; only the
// binding needs a fixed order. Decoding the result sets the trust flag to true again, so a caller
// that stores reports has to keep or recompute the flag separately.
json encodeReport(const Report& r) {
    const auto each = [](const auto& v) { return encode(v); };
    // The trust flag is local and never written.
    return {{"version", r.version},
            {"run_status", rawValue(r.runStatus)},
            {"contact_state", rawValue(r.contactState)},
            {"assessment", rawValue(r.assessment)},
            {"stages", encodeList(r.stages, each)},
            {"limitations", encodeList(r.limitations, each)},
            {"findings", encodeList(r.findings, each)},
            {"observations", encodeList(r.observations, each)},
            {"evidence", encode(r.evidence)},
            {"artifacts", encodeList(r.artifacts, each)}};
}

json encodeProvenance(const Provenance& p) {
    json object = {{"accepted_at", p.acceptedAt},
                   {"reported_at", p.reportedAt},
                   {"browser_version", p.browserVersion},
                   {"browser_image_digest", p.browserImageDigest},
                   {"ruleset_version", p.rulesetVersion},
                   {"ruleset_digest", p.rulesetDigest},
                   {"stage_manifest_version", p.stageManifestVersion},
                   {"stage_manifest_digest", p.stageManifestDigest},
                   {"processor_manifest_version", p.processorManifestVersion},
                   {"processor_manifest_digest", p.processorManifestDigest},
                   {"profile_version", p.profileVersion},
                   {"profile_digest", p.profileDigest}};
    // Absent moments are left out here, whereas encodeReportBinding writes them as null. This form
    // therefore cannot stand in for a binding, whose decoder requires both keys.
    putOptional(object, "navigation_committed_at", p.navigationCommittedAt);
    putOptional(object, "contact_observed_at", p.contactObservedAt);
    return object;
}

}  // namespace gw::FlightCheck
