// The report of one Flight Check visit and everything it carries: the scanner's classification,
// the stages it ran, the limits it met, findings, observations, the recorded evidence and the
// descriptors of the screenshots fetched apart. Plain values, equal field by field.
//
// Decoding reads the report object of an opened payload with no coercion between JSON kinds:
// texts are strings, integers whole numbers in range, flags true or false, enumerations their
// exact raw values; every key is required and not null except an optional text; unknown keys are
// passed over. Encoding (the export) writes the same forms, leaves an absent optional text out and
// never writes the local trust flag.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace gw::FlightCheck {

using Date = std::chrono::system_clock::time_point;

// The only evidence retention the protocol offers, in seconds.
inline constexpr std::int64_t protocolRetentionSeconds = 3600;

enum class Assessment { highConcern, caution, noNamedIndicators, inconclusive };
enum class StageStatus { complete, unavailable, limited };
enum class Severity { high, medium, low };
enum class RunStatus { queued, running, complete, failed, canceled, expired };
enum class ContactState { notCommitted, navigationCommitted, contactObserved };

// Raw values (the JSON form), and the case of an exact, case-sensitive raw value.
std::string_view rawValue(Assessment value);
std::string_view rawValue(StageStatus value);
std::string_view rawValue(Severity value);
std::string_view rawValue(RunStatus value);
std::string_view rawValue(ContactState value);
template <typename Enumeration>
std::optional<Enumeration> fromRawValue(std::string_view text);
template <>
std::optional<Assessment> fromRawValue<Assessment>(std::string_view text);
template <>
std::optional<StageStatus> fromRawValue<StageStatus>(std::string_view text);
template <>
std::optional<Severity> fromRawValue<Severity>(std::string_view text);
template <>
std::optional<RunStatus> fromRawValue<RunStatus>(std::string_view text);
template <>
std::optional<ContactState> fromRawValue<ContactState>(std::string_view text);

bool isTerminal(RunStatus status);

struct Stage {
    std::string code;
    StageStatus status = StageStatus::complete;
    std::string at;
    std::string provenance;
    std::string analyzerVersion;
    bool operator==(const Stage&) const = default;
};

struct Limitation {
    std::string code;
    std::string stage;
    std::string at;
    bool operator==(const Limitation&) const = default;
};

struct Finding {
    std::string code;
    Severity severity = Severity::low;
    std::vector<std::string> evidenceRefs;
    std::vector<std::string> stageRefs;
    bool operator==(const Finding&) const = default;
};

struct Observation {
    std::string code;
    std::vector<std::string> evidenceRefs;
    std::vector<std::string> stageRefs;
    bool operator==(const Observation&) const = default;
};

struct NavigationHop {
    std::string url;
    std::string kind;  // "initial", "server_redirect", "client_redirect"
    std::int64_t status = 0;
    bool operator==(const NavigationHop&) const = default;
};

struct DNSAnswer {
    std::string address;
    std::uint32_t ttlSeconds = 0;
    bool operator==(const DNSAnswer&) const = default;
};

struct DNSResolution {
    std::string hostname;
    std::vector<DNSAnswer> answers;
    bool operator==(const DNSResolution&) const = default;
};

struct TLSEvidence {
    std::string origin;
    std::string status;  // only "valid" is a valid certificate
    std::string protocol;
    std::string subject;
    std::string issuer;
    std::vector<std::string> dnsNames;
    std::string notBefore;
    std::string notAfter;
    bool operator==(const TLSEvidence&) const = default;
};

struct SecurityHeaders {
    std::string contentSecurityPolicy;
    std::string frameProtection;
    bool strictTransportSecurity = false;
    bool referrerPolicy = false;
    bool permissionsPolicy = false;
    bool xContentTypeOptions = false;
    bool crossOriginOpenerPolicy = false;
    bool crossOriginEmbedderPolicy = false;
    bool operator==(const SecurityHeaders&) const = default;
};

struct FinalResponse {
    std::int64_t status = 0;
    std::string contentType;
    SecurityHeaders securityHeaders;
    bool operator==(const FinalResponse&) const = default;
};

struct PageIdentity {
    std::string renderStatus;  // "rendered" when the page rendered
    std::string title;
    std::string language;
    std::vector<std::string> brandClaims;
    bool domAnalyzed = false;
    bool visibleTextAnalyzed = false;
    bool ocrAnalyzed = false;
    bool framesAnalyzed = false;
    bool operator==(const PageIdentity&) const = default;
};

struct FormEvidence {
    std::vector<std::string> fieldKinds;
    std::string actionOrigin;
    std::string declaredMethod;
    bool operator==(const FormEvidence&) const = default;
};

struct OriginEvidence {
    std::string origin;
    std::vector<std::string> resourceTypes;
    std::int64_t requestCount = 0;
    std::int64_t transferredBytes = 0;
    bool operator==(const OriginEvidence&) const = default;
};

struct BehaviorAnalysis {
    bool analyzed = false;
    std::vector<std::string> codes;
    bool operator==(const BehaviorAnalysis&) const = default;
};

struct AttemptedDownload {
    std::string name;
    std::string mediaType;
    std::int64_t bytes = 0;
    std::string sha256;
    std::string disposition;
    bool operator==(const AttemptedDownload&) const = default;
};

struct DownloadAnalysis {
    bool analyzed = false;
    std::vector<AttemptedDownload> attempts;
    bool operator==(const DownloadAnalysis&) const = default;
};

struct Evidence {
    std::vector<NavigationHop> redirects;
    std::string finalURL;
    std::vector<DNSResolution> dnsResolutions;
    std::vector<TLSEvidence> tlsConnections;
    FinalResponse finalResponse;
    PageIdentity page;
    bool formsAnalyzed = false;
    std::vector<FormEvidence> forms;
    std::vector<OriginEvidence> contactedOrigins;
    BehaviorAnalysis behaviorAnalysis;
    DownloadAnalysis downloadAnalysis;
    std::optional<std::string> screenshotArtifactID;

    // Whether the evidence shows a complete visit that reached a valid TLS endpoint for the final
    // address (or a final address that needs none), the only ground for "no named indicators".
    bool supportsNegativeAssessment() const;

    bool operator==(const Evidence&) const = default;
};

struct ArtifactDescriptor {
    std::string id;
    std::string mediaType;
    std::string sha256;
    std::int64_t bytes = 0;
    bool operator==(const ArtifactDescriptor&) const = default;
};

// One opened screenshot.
struct Artifact {
    ArtifactDescriptor descriptor;
    std::string data;  // the PNG or JPEG bytes
    int pixelWidth = 0;
    int pixelHeight = 0;
    bool operator==(const Artifact&) const = default;
};

struct Report {
    std::string version;
    RunStatus runStatus = RunStatus::complete;
    ContactState contactState = ContactState::notCommitted;
    Assessment assessment = Assessment::inconclusive;
    std::vector<Stage> stages;
    std::vector<Limitation> limitations;
    std::vector<Finding> findings;
    std::vector<Observation> observations;
    Evidence evidence;
    std::vector<ArtifactDescriptor> artifacts;
    // Whether the classification may be believed here; never on the wire. True once decoded.
    bool classificationTrusted = true;

    // The stages every report must hold, in their fixed order.
    static const std::array<std::string_view, 12> mandatoryStageCodesV1;

    // Whether `assessment` is exactly what the findings, limitations and stages call for.
    bool hasValidWireAggregation() const;
    // A copy with the trust flag set to `trusted`; nothing else changes.
    Report withClassificationTrusted(bool trusted) const;
    // Whether every code of the report is classified as the configured vocabularies say: finding
    // severities, observation, limitation and behaviour codes, each stage's provenance and
    // analyzer version. Decides only the trust flag, never whether the report is accepted.
    bool classificationMatches(const std::map<std::string, Severity>& findingSeverities,
                               const std::set<std::string>& observationCodes,
                               const std::map<std::string, std::string>& stageProvenance,
                               const std::map<std::string, std::string>& stageAnalyzerVersions,
                               const std::set<std::string>& limitationCodes,
                               const std::set<std::string>& behaviorCodes) const;

    bool operator==(const Report&) const = default;
};

// The verified times, versions and digests of a run, filled from the report's binding.
struct Provenance {
    std::string acceptedAt;
    std::optional<std::string> navigationCommittedAt;
    std::optional<std::string> contactObservedAt;
    std::string reportedAt;
    std::string browserVersion;
    std::string browserImageDigest;
    std::string rulesetVersion;
    std::string rulesetDigest;
    std::string stageManifestVersion;
    std::string stageManifestDigest;
    std::string processorManifestVersion;
    std::string processorManifestDigest;
    std::string profileVersion;
    std::string profileDigest;
    bool operator==(const Provenance&) const = default;
};

// Decoding: the report (trusted) or nothing at the first broken rule; never throws.
std::optional<Report> decodeReport(const nlohmann::json& object);
std::optional<Provenance> decodeProvenance(const nlohmann::json& object);

// Encoding for the export: objects whose keys nlohmann writes sorted.
nlohmann::json encodeReport(const Report& report);
nlohmann::json encodeProvenance(const Provenance& provenance);

}  // namespace gw::FlightCheck
