// The Flight Check vocabulary: every table row, exact matching (case, spaces, empty codes) and the
// fallbacks, with codes inside fallback sentences kept as received but made visible.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/ui/kit/KitTestApp.h"  // readable QString failures
#include "ui/flightcheck/FlightCheckWording.h"

namespace gw {
namespace {

using namespace FlightCheck;
using W = FlightCheckWording;

// Checks the user-facing text that report enums and string codes turn into, by comparing each
// lookup with a literal sentence. The table tests walk rows that pair a code with its expected
// text and stream the code into the failure message, so a broken row can be told from its
// neighbours. After the known rows come near misses (other case, added spaces, empty, unknown),
// which must reach the fallback of that lookup. Some fallbacks quote the code in a visible form,
// others are a fixed phrase. The tests share no state and can run in any order.
struct Case {
    std::string code;
    const char* text;
};

// Enum values have no fallback to test, so each one used here is paired with its literal text.
// Rewording a label therefore means changing it here as well.
TEST(FlightCheckWording, Enumerations) {
    EXPECT_EQ(W::assessmentName(Assessment::highConcern), "High concern observed");
    EXPECT_EQ(W::assessmentName(Assessment::caution), "Caution");
    EXPECT_EQ(W::assessmentName(Assessment::noNamedIndicators), "No named indicators observed in this visit");
    EXPECT_EQ(W::assessmentName(Assessment::inconclusive), "Inconclusive");

    // Of the four assessments, this is the only one whose empty list may say that nothing was
    // observed. The others must say that the evidence was insufficient, so that an inconclusive
    // visit does not read as a finding of absence.
    const QString named = "No named indicators were observed in this visit.";
    const QString insufficient = "No finding is shown because the available evidence was not sufficient for a conclusion.";
    EXPECT_EQ(W::emptyFindingsMessage(Assessment::noNamedIndicators), named);
    for (Assessment other : {Assessment::highConcern, Assessment::caution, Assessment::inconclusive})
        EXPECT_EQ(W::emptyFindingsMessage(other), insufficient);

    // The text does not follow from the enumerator's name: complete reads "report assembled" and
    // failed reads "ended incomplete". StageStatus::complete, further down, does read "complete",
    // so the two enums cannot share one table.
    EXPECT_EQ(W::runName(RunStatus::queued), "queued");
    EXPECT_EQ(W::runName(RunStatus::running), "running");
    EXPECT_EQ(W::runName(RunStatus::complete), "report assembled");
    EXPECT_EQ(W::runName(RunStatus::failed), "ended incomplete");
    EXPECT_EQ(W::runName(RunStatus::canceled), "canceled");
    EXPECT_EQ(W::runName(RunStatus::expired), "expired");

    EXPECT_EQ(W::contactName(ContactState::notCommitted), "navigation not committed");
    EXPECT_EQ(W::contactName(ContactState::navigationCommitted), "navigation committed");
    EXPECT_EQ(W::contactName(ContactState::contactObserved), "destination contact observed");

    EXPECT_EQ(W::severityName(Severity::high), "High");
    EXPECT_EQ(W::severityName(Severity::medium), "Medium");
    EXPECT_EQ(W::severityName(Severity::low), "Low");

    EXPECT_EQ(W::stageStatusName(StageStatus::complete), "complete");
    EXPECT_EQ(W::stageStatusName(StageStatus::unavailable), "unavailable");
    EXPECT_EQ(W::stageStatusName(StageStatus::limited), "limited");
}

// Runs known codes through findingExplanation, then sends unrecognized ones through both
// findingExplanation and untrustedFindingExplanation, which must produce the same sentence.
TEST(FlightCheckWording, FindingsKnownAndUnknown) {
    // Some of these texts hold a typographic apostrophe (’), which Qt decodes as UTF-8 when it
    // compares a QString with a char pointer. A plain ' in either place would fail the comparison.
    const std::vector<Case> known = {
        {"known_bad_destination", "A destination matched Glintwatch’s pinned known-bad intelligence."},
        {"credential_exfiltration_target",
         "The page attempted to send sign-in credentials to an origin identified as an exfiltration target."},
        {"payment_exfiltration_target",
         "The page attempted to send payment data to an origin identified as an exfiltration target."},
        {"credential_form_insecure_transport", "A credential form would submit over an insecure transport."},
        {"seed_phrase_request", "The page requested a wallet seed phrase or recovery words."},
        {"clickfix_command_instruction", "The page displayed instructions associated with copy-and-run command attacks."},
        {"brand_destination_mismatch", "The identity presented by the page did not match the observed destination."},
        {"invalid_tls_identity", "The destination’s TLS identity could not be validated."},
        {"executable_download_attempt", "The page attempted to deliver an executable download; the scanner did not run it."},
        {"custom_protocol_launch_attempt",
         "The page attempted to launch an external application or custom protocol; the scanner blocked it."},
        {"obfuscated_script_behavior", "The page used heavily obscured script behavior that merits caution."},
        {"popup_or_fullscreen_coercion", "The page used popup or fullscreen behavior associated with coercive interfaces."},
        {"mixed_content_active_resource", "The page loaded an active resource over an insecure transport."},
    };
    for (const Case& c : known) {
        // A fresh Finding for each row keeps anything set for one code from carrying over to the
        // next.
        Finding finding;
        finding.code = c.code;
        finding.severity = Severity::high;
        EXPECT_EQ(W::findingExplanation(finding), c.text) << c.code;
    }

    // Builds the whole expected sentence around the visible form of the code, not the raw one.
    // With "new_indicator.v2" it begins "Unrecognized indicator evidence (new_indicator.v2)."
    const auto untrusted = [](const QString& inside) {
        return "Unrecognized indicator evidence (" + inside +
               "). Its remote severity is not trusted; the local assessment is inconclusive.";
    };
    // Exact matching: another case, surrounding spaces and an unknown code all read as unrecognized,
    // with the code as received; an empty code leaves the parentheses empty.
    const std::vector<std::pair<std::string, QString>> unknown = {
        {"SEED_PHRASE_REQUEST", "SEED_PHRASE_REQUEST"},
        {" seed_phrase_request", " seed_phrase_request"},
        {"seed_phrase_request ", "seed_phrase_request "},
        {"new_indicator.v2", "new_indicator.v2"},
        {"", ""},
        {"a\nb\u202Ec", "a␊b<U+202E>c"},
    };
    // The first of each pair is the code as received, the second what must appear in the
    // parentheses. They differ only in the last row: the line feed becomes ␊ and the right-to-left
    // override U+202E becomes the text <U+202E>, so a received code can neither break the sentence
    // over two lines nor reorder what the reader sees.
    for (const auto& [code, inside] : unknown) {
        Finding finding;
        finding.code = code;
        EXPECT_EQ(W::findingExplanation(finding), untrusted(inside)) << code;
        // The bare code must read exactly like the Finding that carries it, so both paths have to
        // make control characters visible in the same way.
        EXPECT_EQ(W::untrustedFindingExplanation(code), untrusted(inside)) << code;
    }
    // A known code whose classification is not trusted reads the same way.
    EXPECT_EQ(W::untrustedFindingExplanation("seed_phrase_request"), untrusted("seed_phrase_request"));
}

// Observations are looked up by the bare code, with no Finding around it. Their fallback also
// quotes the code, but calls it contextual evidence and says nothing about severity or the
// assessment.
TEST(FlightCheckWording, Observations) {
    const std::vector<Case> known = {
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
    for (const Case& c : known) EXPECT_EQ(W::observationExplanation(c.code), c.text) << c.code;
    // One capital letter is enough to miss the row "login_wall_observed", and the fallback keeps
    // that capital.
    EXPECT_EQ(W::observationExplanation("Login_wall_observed"), "Unrecognized contextual evidence (Login_wall_observed).");
    EXPECT_EQ(W::observationExplanation("odd_code"), "Unrecognized contextual evidence (odd_code).");
    EXPECT_EQ(W::observationExplanation(""), "Unrecognized contextual evidence ().");
    // U+2066 is an invisible directional isolate. Spelled out as <U+2066>, it shows the reader
    // that the code is not simply "xy".
    EXPECT_EQ(W::observationExplanation("x\u2066y"), "Unrecognized contextual evidence (x<U+2066>y).");
}

// Unlike findings and observations, an unknown stage gets a fixed phrase that does not quote the
// code.
TEST(FlightCheckWording, StagesAndTheirFallback) {
    const std::vector<Case> known = {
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
    for (const Case& c : known) EXPECT_EQ(W::stageName(c.code), c.text) << c.code;
    // The mandatory stages of a report all have names.
    for (std::string_view code : Report::mandatoryStageCodesV1)
        EXPECT_NE(W::stageName(std::string(code)), "Unrecognized scanner stage") << code;
    // "DNS" is the display text of the code "dns" but not a code itself, so feeding a name back
    // into the lookup gives the fallback. The loop variable is a std::string because the braces
    // hold char pointers.
    for (const std::string code : {"DNS", " dns", "dns ", "", "other"})
        EXPECT_EQ(W::stageName(code), "Unrecognized scanner stage") << code;
}

// Three small lookups, each with its own fixed fallback that leaves out the value received.
TEST(FlightCheckWording, KindsCertificatesAndDispositions) {
    EXPECT_EQ(W::navigationKindName("initial"), "initial navigation");
    EXPECT_EQ(W::navigationKindName("server_redirect"), "server redirect");
    EXPECT_EQ(W::navigationKindName("client_redirect"), "client redirect");
    for (const std::string kind : {"Initial", "meta_refresh", ""})
        EXPECT_EQ(W::navigationKindName(kind), "unrecognized navigation") << kind;

    EXPECT_EQ(W::certificateName("valid"), "valid");
    EXPECT_EQ(W::certificateName("invalid"), "invalid");
    EXPECT_EQ(W::certificateName("not_applicable"), "not applicable");
    // "expired" sounds like a certificate status but has no row, so it reads "unavailable" like
    // any other unknown word. An unknown status is thus reported neither as valid nor as invalid.
    for (const std::string status : {"VALID", "expired", "", " valid"})
        EXPECT_EQ(W::certificateName(status), "unavailable") << status;
    // One key serves the certificate fallback and the stage status.
    EXPECT_EQ(W::certificateName("expired"), W::stageStatusName(StageStatus::unavailable));

    EXPECT_EQ(W::downloadDispositionName("blocked"), "blocked");
    // Even "run" gets the neutral phrase, so an unexpected value cannot make the report say that a
    // download was run.
    for (const std::string disposition : {"Blocked", "sanitized", "", "run"})
        EXPECT_EQ(W::downloadDispositionName(disposition), "sanitized metadata only") << disposition;
}

TEST(FlightCheckWording, LimitationsHaveNamesForEveryConfiguredCode) {
    // This list is written out by hand, so a newly configured code is checked only once it has
    // been added here.
    const std::vector<std::string> configured = {
        "analyzer_failure", "artifact_unavailable", "blank_page", "bot_challenge", "decoded_byte_cap",
        "dns_cap", "dns_unavailable", "download_cap", "essential_resource_blocked", "frame_cap",
        "geographic_denial", "inconclusive_after_contact", "login_wall", "navigation_error", "origin_cap",
        "request_cap", "screenshot_unavailable", "timeout", "transfer_byte_cap"};
    std::vector<QString> names;
    for (const std::string& code : configured) {
        const QString name = W::limitationName(code);
        // The fallback name contains the word "unrecognized", as in "Analysis (unrecognized
        // limitation Timeout)", so its absence shows that the code has a row of its own. A proper
        // name must therefore not use that word.
        EXPECT_FALSE(name.contains("unrecognized")) << code;
        // No two codes may share a name, or a reader could not tell which limit was met. The name
        // is stored only after the count, since otherwise it would find itself and give 1.
        EXPECT_EQ(std::count(names.begin(), names.end(), name), 0) << code;
        names.push_back(name);
    }
    EXPECT_EQ(W::limitationName("timeout"), "The visit (its time limit was reached)");
    EXPECT_EQ(W::limitationName("Timeout"), "Analysis (unrecognized limitation Timeout)");
    // The tab is shown as ␉, the same treatment that control characters get in findings.
    EXPECT_EQ(W::limitationName("new\tcap"), "Analysis (unrecognized limitation new␉cap)");
}

// A limitation whose subject is the stage it happened in names that stage once; any other names
// the stage it happened in.
TEST(FlightCheckWording, ALimitationLineNamesItsStageOnce) {
    // Each row gives a limitation code, the stage it happened in and the full sentence. The same
    // code can appear with two stages: dns_unavailable in "dns" ends at "was limited.", but in
    // "navigation" it gains "during Navigation". The ending therefore depends on the pair, not on
    // the code alone.
    const struct {
        const char* code;
        const char* stage;
        const char* line;
    } cases[] = {
        {"dns_unavailable", "dns", "Name resolution (DNS was unavailable) was limited."},
        {"dns_cap", "dns", "Name resolution (the DNS lookup cap was reached) was limited."},
        {"navigation_error", "navigation", "Navigation (a navigation error occurred) was limited."},
        {"request_cap", "network", "Network capture (the request cap was reached) was limited."},
        {"download_cap", "downloads", "Download capture (the download cap was reached) was limited."},
        {"screenshot_unavailable", "screenshot", "Screenshot capture (no screenshot was available) was limited."},
        {"dns_unavailable", "navigation", "Name resolution (DNS was unavailable) was limited during Navigation."},
        {"timeout", "ocr", "The visit (its time limit was reached) was limited during Screenshot text recognition."},
        {"timeout", "dns", "The visit (its time limit was reached) was limited during DNS."},
        {"Timeout", "dns", "Analysis (unrecognized limitation Timeout) was limited during DNS."},
    };
    // Comparing the displayed names would not be enough to decide on the ending: request_cap
    // speaks of "Network capture" while the stage "network" is called "Network activity", and
    // still the stage is left out.
    for (const auto& c : cases) {
        // All rows fail at the same source line, so the trace names the pair. The code alone would
        // be ambiguous, because timeout and dns_unavailable each occur twice.
        SCOPED_TRACE(std::string(c.code) + " during " + c.stage);
        EXPECT_EQ(W::limitationLine(c.code, c.stage), QString::fromUtf8(c.line));
    }
}

}  // namespace
}  // namespace gw
