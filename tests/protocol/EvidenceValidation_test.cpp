// The evidence check and its value forms: tables of texts for each validator, and a table of
// changes to the fixture's evidence with whether it must still pass.
#include "protocol/FlightCheckEvidenceValidation.h"
#include "tests/protocol/SealedReportFixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace gw::test {
namespace {

using nlohmann::json;

// Returns a new value on each call, so a test can alter its report freely. Going through text
// turns the fixture's report into a plain nlohmann::json value that the table's changes can edit
// by key.
json fixtureReport() {
    SealedReportFixture f;
    return json::parse(f.report().dump());
}

// Runs the evidence check the way a decoded report reaches it, with the report's artifacts indexed
// by id. An empty result means the evidence was refused; otherwise the set holds the references
// that the evidence can answer. A report that does not decode throws instead, so a case expecting
// a refusal cannot pass merely because its change broke decoding.
std::optional<std::set<std::string>> validate(const json& report) {
    const auto decoded = FlightCheck::decodeReport(report);
    if (!decoded) throw std::runtime_error("report does not decode");
    std::map<std::string, FlightCheck::ArtifactDescriptor> artifacts;
    // emplace keeps the first descriptor if an id occurs twice.
    for (const auto& artifact : decoded->artifacts) artifacts.emplace(artifact.id, artifact);
    return FlightCheck::validateEvidence(decoded->evidence, artifacts);
}

// Returns a reference into the report, so changes made through it are seen by a later
// validate(report).
json& evidence(json& report) { return report["evidence"]; }

// Builds origins that are distinct and already sorted, so a refusal is down to the count or the
// requests. Numbering starts at 10 to keep two digits: 26 entries run from cdn10 to cdn35, and
// text order equals number order. Starting at 0 would put cdn10 before cdn2 and break the
// ascending order the check demands.
json origins(int count, int requests) {
    json list = json::array();
    for (int i = 0; i < count; ++i) {
        list.push_back({{"origin", "https://cdn" + std::to_string(10 + i) + ".example.net"},
                        {"resource_types", {"script"}},
                        {"request_count", requests},
                        {"transferred_bytes", 0}});
    }
    return list;
}

// Three-digit numbers keep the hostnames in text order, as the check requires: 101 entries run
// from host100 to host200. Each has one public address, so the 101-entry case differs from the
// accepted 100 in length alone.
json resolutions(int count) {
    json list = json::array();
    for (int i = 0; i < count; ++i) {
        list.push_back({{"hostname", "host" + std::to_string(100 + i) + ".example.com"},
                        {"answers", {{{"address", "93.184.215.14"}, {"ttl_seconds", 60}}}}});
    }
    return list;
}

// Connections with status unavailable carry no certificate details, and 25 of them are expected to
// pass, so empty names and dates are acceptable for that status. The origins are distinct and
// ascending.
json connections(int count) {
    json list = json::array();
    for (int i = 0; i < count; ++i) {
        list.push_back({{"origin", "https://host" + std::to_string(100 + i) + ".example.com"},
                        {"status", "unavailable"}, {"protocol", "none"}, {"subject", ""}, {"issuer", ""},
                        {"dns_names", json::array()}, {"not_before", ""}, {"not_after", ""}});
    }
    return list;
}

// One well-formed digest serves for downloads of different sizes, since the evidence describes a
// file without containing its bytes. The size and the name are what the cases vary.
json downloadOf(std::int64_t bytes, const std::string& name = "file.bin") {
    return {{"name", name}, {"media_type", "application/octet-stream"}, {"bytes", bytes},
            {"sha256", "aP9j-4Lg5d_sKoSWv5r-9gitY57VUudAJo61N_pSBn8"}, {"disposition", "sanitized_metadata_only"}};
}

// The references are compared as a whole set, so a missing one and an extra one both fail. List
// entries are named by their index, such as evidence:dns:1, while behaviours are named by their
// code, so reordering redirects or resolutions changes what a reference points to.
TEST(EvidenceValidation, FixtureEvidenceAnswersItsReferences) {
    const auto references = validate(fixtureReport());
    ASSERT_TRUE(references);
    const std::set<std::string> expected = {
        "evidence:page",        "evidence:final_response", "evidence:redirects:0", "evidence:redirects:1",
        "evidence:final_url",   "evidence:dns:0",          "evidence:dns:1",       "evidence:tls:0",
        "evidence:origins:0",   "evidence:origins:1",      "evidence:behaviors:clipboard.write",
        "evidence:downloads:0", "evidence:forms:0",
    };
    EXPECT_EQ(*references, expected);

    // An empty final URL is valid evidence but offers nothing to refer to: the check still passes
    // and evidence:final_url drops out of the set.
    json report = fixtureReport();
    evidence(report)["final_url"] = "";
    const auto withoutFinal = validate(report);
    ASSERT_TRUE(withoutFinal);
    EXPECT_EQ(withoutFinal->count("evidence:final_url"), 0u);
}

// Most limits are tried on both sides, for example 11 redirects pass and 12 do not. Some cases
// separate a limit on the sum from one on a single entry: one origin with 200 requests passes, so
// two origins of 150 are refused for their total of 300. Likewise a single download of 26,214,400
// bytes passes, while two of 20,000,000 come to 40,000,000.
TEST(EvidenceValidation, EvidenceRulesDecideAsExpected) {
    const struct {
        const char* name;
        bool passes;
        // Receives the evidence object alone and edits it in place; the report's artifacts stay as
        // the fixture made them. That is why a screenshot case can switch to another artifact id
        // that exists, or to one that does not.
        std::function<void(json&)> change;
    } cases[] = {
        {"11 redirects", true,
         [](json& e) { while (e["redirects"].size() < 11) e["redirects"].push_back(e["redirects"][1]); }},
        {"12 redirects", false,
         [](json& e) { while (e["redirects"].size() < 12) e["redirects"].push_back(e["redirects"][1]); }},
        {"redirect status 0", true, [](json& e) { e["redirects"][0]["status"] = 0; }},
        {"redirect status 100", true, [](json& e) { e["redirects"][0]["status"] = 100; }},
        {"redirect status 599", true, [](json& e) { e["redirects"][0]["status"] = 599; }},
        {"redirect status 99", false, [](json& e) { e["redirects"][0]["status"] = 99; }},
        {"redirect status 600", false, [](json& e) { e["redirects"][0]["status"] = 600; }},
        {"redirect of another kind", false, [](json& e) { e["redirects"][1]["kind"] = "meta_refresh"; }},
        {"redirect with user information", false, [](json& e) { e["redirects"][1]["url"] = "https://a@www.example.com/"; }},
        {"final URL on port 8443", false, [](json& e) { e["final_url"] = "https://www.example.com:8443/"; }},
        {"empty final URL", true, [](json& e) { e["final_url"] = ""; }},
        {"100 resolutions", true, [](json& e) { e["dns_resolutions"] = resolutions(100); }},
        {"101 resolutions", false, [](json& e) { e["dns_resolutions"] = resolutions(101); }},
        {"hostnames out of order", false,
         [](json& e) { std::swap(e["dns_resolutions"][0], e["dns_resolutions"][1]); }},
        {"one hostname twice", false, [](json& e) { e["dns_resolutions"][1] = e["dns_resolutions"][0]; }},
        {"a resolution without answers", false, [](json& e) { e["dns_resolutions"][0]["answers"] = json::array(); }},
        {"a resolution with 17 answers", false,
         [](json& e) {
             json answers = json::array();
             for (int i = 1; i <= 17; ++i) answers.push_back({{"address", "1.2.3." + std::to_string(100 + i)}, {"ttl_seconds", 1}});
             e["dns_resolutions"][0]["answers"] = answers;
         }},
        {"answers out of order", false,
         [](json& e) { std::swap(e["dns_resolutions"][1]["answers"][0], e["dns_resolutions"][1]["answers"][1]); }},
        {"a wildcard hostname", false, [](json& e) { e["dns_resolutions"][0]["hostname"] = "*.example.com"; }},
        {"25 TLS connections", true, [](json& e) { e["tls_connections"] = connections(25); }},
        {"26 TLS connections", false, [](json& e) { e["tls_connections"] = connections(26); }},
        {"valid TLS ending as it begins", false,
         [](json& e) { e["tls_connections"][0]["not_after"] = e["tls_connections"][0]["not_before"]; }},
        {"invalid TLS with the same dates", true,
         [](json& e) {
             // The dates are held to their rules for a valid connection, as the case above shows.
             // With status invalid even an end date that is no date at all is accepted, so a
             // broken certificate can still be reported.
             e["tls_connections"][0]["status"] = "invalid";
             e["tls_connections"][0]["not_after"] = "garbage";
         }},
        {"TLS protocol spelled TLSv1.3", false, [](json& e) { e["tls_connections"][0]["protocol"] = "TLSv1.3"; }},
        {"TLS names unsorted", false,
         [](json& e) { e["tls_connections"][0]["dns_names"] = {"www.example.com", "example.com"}; }},
        {"TLS subject with a line feed", false, [](json& e) { e["tls_connections"][0]["subject"] = "CN=a\nb"; }},
        {"final status 0 with a content type", false, [](json& e) { e["final_response"]["status"] = 0; }},
        {"final status 0 without a content type", true,
         [](json& e) {
             // Status 0 and an empty content type belong together: the case before this one
             // changes the status alone and is refused.
             e["final_response"]["status"] = 0;
             e["final_response"]["content_type"] = "";
         }},
        {"content type with parameters", false,
         [](json& e) { e["final_response"]["content_type"] = "text/html; charset=utf-8"; }},
        {"frame protection outside its words", false,
         [](json& e) { e["final_response"]["security_headers"]["frame_protection"] = "deny"; }},
        {"forms while forms were not analysed", false, [](json& e) { e["forms_analyzed"] = false; }},
        {"no forms and forms not analysed", true,
         [](json& e) {
             // Both changes are needed. Forms that were not analysed must not be listed, so
             // clearing the flag while the fixture's form remains is refused, as the earlier case
             // shows.
             e["forms_analyzed"] = false;
             e["forms"] = json::array();
         }},
        {"field kinds descending", false, [](json& e) { e["forms"][0]["field_kinds"] = {"password", "email"}; }},
        {"a field kind twice", false, [](json& e) { e["forms"][0]["field_kinds"] = {"email", "email"}; }},
        {"a field kind outside its words", false, [](json& e) { e["forms"][0]["field_kinds"] = {"pin"}; }},
        {"an action origin with a path", false, [](json& e) { e["forms"][0]["action_origin"] = "https://login.example.net/"; }},
        {"an origin with 200 requests", true, [](json& e) { e["contacted_origins"] = origins(1, 200); }},
        {"two origins of 150 requests", false, [](json& e) { e["contacted_origins"] = origins(2, 150); }},
        {"26 origins", false, [](json& e) { e["contacted_origins"] = origins(26, 1); }},
        {"an origin of 0 requests", false, [](json& e) { e["contacted_origins"] = origins(1, 0); }},
        {"origins out of order", false, [](json& e) { std::swap(e["contacted_origins"][0], e["contacted_origins"][1]); }},
        {"31,457,281 bytes from one origin", false, [](json& e) { e["contacted_origins"][0]["transferred_bytes"] = 31457281; }},
        {"behaviour codes while not analysed", false, [](json& e) { e["behavior_analysis"]["analyzed"] = false; }},
        {"behaviour codes unsorted", false,
         [](json& e) { e["behavior_analysis"]["codes"] = {"notification.request", "clipboard.write"}; }},
        {"a behaviour code with a space", false, [](json& e) { e["behavior_analysis"]["codes"] = {"clip board"}; }},
        {"downloads while not analysed", false, [](json& e) { e["download_analysis"]["analyzed"] = false; }},
        {"a download of 26,214,400 bytes", true,
         [](json& e) { e["download_analysis"]["attempts"] = {downloadOf(26214400)}; }},
        {"a download of 26,214,401 bytes", false,
         [](json& e) { e["download_analysis"]["attempts"] = {downloadOf(26214401)}; }},
        {"two downloads of 20,000,000 bytes", false,
         [](json& e) { e["download_analysis"]["attempts"] = {downloadOf(20000000), downloadOf(20000000)}; }},
        {"a download name of 255 bytes", true,
         [](json& e) { e["download_analysis"]["attempts"] = {downloadOf(1, std::string(255, 'n'))}; }},
        {"a download name of 256 bytes", false,
         [](json& e) { e["download_analysis"]["attempts"] = {downloadOf(1, std::string(256, 'n'))}; }},
        {"17 downloads", false,
         [](json& e) { e["download_analysis"]["attempts"] = json::array(); for (int i = 0; i < 17; ++i) e["download_analysis"]["attempts"].push_back(downloadOf(1)); }},
        {"a title with a line feed", false, [](json& e) { e["page"]["title"] = "Sign\nin"; }},
        {"a title with a zero width joiner", false, [](json& e) { e["page"]["title"] = "Sign\u200din"; }},
        {"a title with U+FFFE", false, [](json& e) { e["page"]["title"] = "Sign\xef\xbf\xbein"; }},
        {"a title with an emoji", true, [](json& e) { e["page"]["title"] = "Sign in \xf0\x9f\x94\x92"; }},
        {"a title of 513 bytes", false, [](json& e) { e["page"]["title"] = std::string(513, 't'); }},
        {"17 brand claims", false, [](json& e) { e["page"]["brand_claims"] = json(std::vector<std::string>(17, "Example")); }},
        {"render status outside its words", false, [](json& e) { e["page"]["render_status"] = "painted"; }},
        {"an empty language", true, [](json& e) { e["page"]["language"] = ""; }},
        {"a screenshot naming no artifact", false, [](json& e) { e["screenshot_artifact_id"] = "AAAAAAAAAAAAAAAAAAAAAA"; }},
        {"a JPEG screenshot", true, [](json& e) { e["screenshot_artifact_id"] = "ISIjJCUmJygpKissLS4vMA"; }},
        {"no screenshot", true, [](json& e) { e["screenshot_artifact_id"] = nullptr; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a new report, so changes do not add up and the order of the table
        // does not matter.
        json report = fixtureReport();
        c.change(evidence(report));
        // Whether evidence passes is all that is compared here; the references themselves are
        // checked in the test above.
        EXPECT_EQ(validate(report).has_value(), c.passes);
    }
}

TEST(EvidenceValidation, PublicAddressesAreCanonicalAndPublic) {
    // Spelling counts as well as range. 2a01::1 is accepted, but the same address written
    // 2a01:0:0:0:0:0:0:1 is not, and neither are capitals, brackets, a leading zero or a trailing
    // space. With one spelling for each address, comparing and sorting them as text is meaningful.
    const struct {
        const char* address;
        bool accepted;
    } cases[] = {
        {"1.2.3.4", true},         {"100.128.0.1", true},    {"93.184.215.14", true},  {"2a01::1", true},
        {"2606:4700::6810:84e5", true},
        {"10.0.0.1", false},       {"127.0.0.1", false},     {"169.254.1.1", false},   {"172.20.0.1", false},
        {"192.168.1.1", false},    {"100.64.0.1", false},    {"203.0.113.5", false},   {"0.1.2.3", false},
        {"224.0.0.1", false},      {"255.255.255.255", false}, {"192.0.0.8", false},   {"192.0.2.1", false},
        {"198.18.0.1", false},     {"198.19.255.255", false}, {"198.51.100.7", false},
        {"010.1.1.1", false},      {"1.2.3", false},         {"1.2.3.4 ", false},      {"", false},
        {"::1", false},            {"::", false},            {"fe80::1", false},       {"febf::1", false},
        {"fd00::1", false},        {"fc00::1", false},       {"ff02::1", false},       {"2001:db8::1", false},
        {"::ffff:1.2.3.4", false}, {"2a01:0:0:0:0:0:0:1", false}, {"2a01::AB", false}, {"[2a01::1]", false},
        {"example.com", false},
    };
    for (const auto& c : cases) EXPECT_EQ(FlightCheck::isCanonicalPublicAddress(c.address), c.accepted) << c.address;
}

// Public hosts next to the documentation and benchmarking blocks, which a whole /16 would refuse.
TEST(EvidenceValidation, PublicAddressesOutsideDocumentationBlocksPass) {
    for (const char* address : {"192.2.10.1", "192.0.1.1", "192.0.3.1", "192.1.0.1", "198.20.0.1", "198.17.255.1",
                                "198.51.99.1", "198.51.101.1", "203.0.112.1", "203.0.114.1", "203.0.178.1"}) {
        EXPECT_TRUE(FlightCheck::isCanonicalPublicAddress(address)) << address;
    }
    // The same addresses must also pass inside whole evidence. They are listed in ascending text
    // order, because answers out of order would be refused for that reason instead.
    json report = fixtureReport();
    evidence(report)["dns_resolutions"][0]["answers"] = {{{"address", "192.2.10.1"}, {"ttl_seconds", 60}},
                                                         {{"address", "203.0.178.1"}, {"ttl_seconds", 60}}};
    EXPECT_TRUE(validate(report));
}

TEST(EvidenceValidation, TextHostnameLanguageAndMediaTypeForms) {
    EXPECT_TRUE(FlightCheck::validText("", 0));
    // The limit counts bytes and is inclusive: caf takes 3, the accented letter 2, the space 1 and
    // U+0085 2, which makes exactly 8.
    EXPECT_TRUE(FlightCheck::validText("caf\xc3\xa9 \xc2\x85", 8));  // U+0085 is allowed
    // Four characters but five bytes, so a limit of 4 refuses it.
    EXPECT_FALSE(FlightCheck::validText("caf\xc3\xa9", 4));
    // These texts are far shorter than the 64 bytes allowed below, so they are refused for their
    // content. The one with an embedded null needs its explicit length of 3; built from the
    // literal alone it would end after the a and be accepted as plain text.
    for (const std::string& refused : {std::string("a\x7f"), std::string("a\0b", 3), std::string("\t"),
                                      std::string("\xe2\x80\xae"),      // right-to-left override (Cf)
                                      std::string("\xe2\x80\xa8"),      // line separator
                                      std::string("\xe2\x80\xa9"),      // paragraph separator
                                      std::string("\xef\xb7\x90"),      // U+FDD0
                                      std::string("\xf0\x9f\xbf\xbf"),  // U+1FFFF
                                      std::string("\xff")}) {
        EXPECT_FALSE(FlightCheck::validText(refused, 64));
    }

    const std::string label63(63, 'a');
    // Three labels of 63, three dots and a last label of 61 make 253 bytes, the longest name
    // accepted. Adding one b gives 254 while the last label is still just 62 long, so that case
    // tests the total and not the label limit.
    const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    // Capitals are accepted, but a trailing dot, an underscore, a wildcard and bytes outside ASCII
    // are not. The last literal is split in two because a hex escape takes in as many hex digits
    // as follow, and the c of cher would otherwise become part of it.
    const struct {
        std::string text;
        bool valid;
    } hosts[] = {
        {"example.com", true},  {"EXAMPLE.com", true}, {"x-1.example", true}, {name253, true},
        {name253 + "b", false}, {label63 + "a.com", false}, {"", false},     {".example.com", false},
        {"example.com.", false}, {"a..b", false},      {"-a.com", false},     {"a-.com", false},
        {"under_score.com", false}, {"*.example.com", false}, {"b\xc3\xbc" "cher.de", false},
    };
    for (const auto& h : hosts) EXPECT_EQ(FlightCheck::validHostname(h.text), h.valid) << h.text;

    // The first part has two or three letters, as in de and gsw, so e, english and a1 are refused.
    // Later parts may hold digits, as 1996 does, but not be a single character. The empty text
    // passes because a page need not state a language.
    const struct {
        std::string text;
        bool valid;
    } languages[] = {
        {"en-US", true}, {"", true}, {"zh-Hant-TW", true}, {"de", true}, {"gsw-CH-1996", true},
        {"english", false}, {"en_US", false}, {"en-", false}, {"e", false}, {"en-US-a", false},
        {"en-a-b-c", false}, {"a1", false}, {std::string(33, 'a'), false},
    };
    for (const auto& l : languages) EXPECT_EQ(FlightCheck::validLanguage(l.text), l.valid) << l.text;

    // Accepted types are lower case with exactly one slash, something on both sides of it and no
    // parameters. The part after the slash may have 64 characters but not 65, and may not begin
    // with a hyphen.
    const struct {
        std::string text;
        bool valid;
    } mediaTypes[] = {
        {"image/svg+xml", true}, {"application/vnd.ms-excel", true}, {"text/html", true},
        {"text/html;charset=utf-8", false}, {"Text/html", false}, {"text", false}, {"text/", false},
        {"/html", false}, {"a/b/c", false}, {"text/-html", false}, {"text/" + std::string(64, 'h'), true},
        {"text/" + std::string(65, 'h'), false},
    };
    for (const auto& m : mediaTypes) EXPECT_EQ(FlightCheck::validMediaType(m.text), m.valid) << m.text;
}

// An origin may spell out the default port of its scheme, 443 for https or 80 for http, but port
// 8443 is refused. Even a lone trailing slash counts as a path, so a full URL cannot stand in for
// an origin.
TEST(EvidenceValidation, OriginsAreSchemeAndHostOnly) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"https://www.example.com", true},     {"http://www.example.com", true},
        {"https://www.example.com:443", true}, {"http://www.example.com:80", true},
        {"https://www.example.com/", false},   {"https://www.example.com:8443", false},
        {"https://user@www.example.com", false}, {"https://www.example.com?q", false},
        {"https://www.example.com#f", false},  {"ftp://www.example.com", false},
        {"https://", false},                   {"www.example.com", false},
        {"https://www.example.com/path", false}, {"https://www.exa mple.com", false},
    };
    for (const auto& c : cases) EXPECT_EQ(FlightCheck::validOrigin(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace gw::test
