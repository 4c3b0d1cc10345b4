/*
 * Checks the way from a deployment text to the decision whether Flight Check can be offered. A
 * complete JSON document with fresh keys is read into a deployment, production joins that with the
 * built-in tables, and isUsable judges the result. One parameterized suite bends a finished
 * configuration, the other bends the text before it is read, so a failure shows which of the two
 * steps stopped holding. The steps judge different things: a text can be read without refusal and
 * still give a configuration that is not usable.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "online/flightcheck/Configuration.h"
#include "online/flightcheck/Session.h"
#include "protocol/FlightCheckWireForms.h"
#include "tests/protocol/OpenSSLReference.h"

namespace gw {
namespace {

using nlohmann::json;
using Refusal = FlightCheckDeployment::Refusal;

// The same text goes to production and to isUsable. They have to agree, because a configuration
// whose expected issuer differs from the site asked about is not usable.
const std::string site = "https://glintwatch.example";

// The optional goes on to production unchecked. If resolving failed, the "complete" case would
// show it, since a configuration without a site endpoint is not usable.
std::optional<ServerEndpoint> endpoint() { return ServerEndpoint::resolve({}, std::string_view(site), false, site); }

// A fresh Ed25519 public key, made with OpenSSL alone.
std::string freshPublicKey() {
    // The unique_ptr owns the key and frees it through EVP_PKEY_free on return. The two null
    // arguments select OpenSSL's default library context and no property query.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                                            &EVP_PKEY_free);
    std::string bytes(32, '\0');
    // Goes in as the room in the buffer and comes back as the number of bytes written. A raw
    // Ed25519 public key is 32 bytes, so the buffer is filled exactly.
    std::size_t length = bytes.size();
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns a string.
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(bytes.data()), &length), 1);
    return bytes;
}

// A SHA-256 in unpadded base64url, 43 characters for 32 bytes. Stage manifests, browser images,
// rulesets and sanitizer digests take this form, while processor manifests and launch profiles
// take 64 lower-case hex digits.
std::string digest(const std::string& seed) { return test::referenceBase64URL(test::referenceSHA256(seed)); }

// A complete deployment with fresh keys, as a deployer would write it.
json deploymentJSON() {
    // The keys are made anew on each call, so two calls give different documents and a test that
    // compares key bytes must hold on to one of them. nlohmann turns a braced list of pairs that
    // start with a string into an object and other lists into arrays, so the tables become objects
    // and the sanitizer lists become arrays of one. The optional processor_name is left out on
    // purpose, which lets the shipped name show through.
    return {
        {"scanner_origin", "https://scanner.glintwatch.example"},
        {"grant_public_keys", {{"grant-2026-12", test::referenceBase64URL(freshPublicKey())}}},
        {"report_public_keys",
         {{"report-a", test::referenceBase64URL(freshPublicKey())}, {"report-b", test::referenceBase64URL(freshPublicKey())}}},
        {"processor_manifests", {{"pm-1.4.0", std::string(64, 'a')}}},
        {"launch_profiles", {{"profile-7", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}}},
        {"stage_manifests", {{"stages-3", digest("stages")}}},
        {"browser_images", {{"chromium-131.0", digest("image")}}},
        {"rulesets", {{"rules-2026.12", digest("rules")}}},
        {"sanitizer_versions", {"raster-sanitizer-2.1"}},
        {"sanitizer_image_digests", {digest("sanitizer")}},
        {"customer_surface_enabled", true},
        {"staff_canary_surface_enabled", false},
    };
}

// Takes the full path through text and read instead of filling in fields, so the cases built on it
// start from something a real deployment can produce.
FlightCheckConfiguration usableConfiguration() {
    const auto reading = FlightCheckDeployment::read(deploymentJSON().dump());
    // Does not stop the caller. If the reading failed, production would get no deployment and the
    // tests would go on with an unusable configuration.
    EXPECT_TRUE(reading.deployment);
    return FlightCheckConfiguration::production(endpoint(), reading.deployment, site);
}

TEST(FlightCheckConfiguration, ShippedConfigurationIsNotUsable) {
    // Three ways to come without a deployment: the argument left out, no endpoint either, and an
    // explicit nullopt together with a site. They must all end in the same closed state.
    for (const auto& configuration : {FlightCheckConfiguration::production(endpoint()),
                                      FlightCheckConfiguration::production(std::nullopt),
                                      FlightCheckConfiguration::production(endpoint(), std::nullopt, site)}) {
        EXPECT_FALSE(configuration.isUsable(site));
        // Checked apart from isUsable, which would also be false with a surface switched on and
        // the keys missing. The flags and the tables have to be closed on their own.
        EXPECT_FALSE(configuration.customerSurfaceEnabled);
        EXPECT_FALSE(configuration.staffCanarySurfaceEnabled);
        EXPECT_TRUE(configuration.grantPublicKeys.empty());
        EXPECT_TRUE(configuration.reportPublicKeys.empty());
        EXPECT_TRUE(configuration.processorManifests.empty());
        EXPECT_TRUE(configuration.sanitizerImageDigests.empty());
    }
    // This build embeds no deployment.
    const auto embedded = FlightCheckDeployment::read(FlightCheckDeployment::embedded());
    EXPECT_FALSE(embedded.deployment);
    // An absent deployment is told apart from a refused one: it gives no deployment and no
    // refusal, while a bad text always names its refusal in the cases further down.
    EXPECT_FALSE(embedded.refusal);
}

// Pins the tables that do not come from a deployment. The counts catch an entry added or dropped,
// and the sampled entries catch a changed value; a deliberate change to a table has to be repeated
// here.
TEST(FlightCheckConfiguration, ShippedTables) {
    const auto c = FlightCheckConfiguration::production(endpoint(), std::nullopt, site);
    EXPECT_EQ(c.siteEndpoint, endpoint());
    EXPECT_EQ(FlightCheckConfiguration::production(std::nullopt).siteEndpoint, std::nullopt);
    EXPECT_EQ(c.expectedIssuer, site);
    // No audience is given separately. It follows the scanner origin, and isUsable refuses a
    // configuration where the two differ.
    EXPECT_EQ(c.expectedAudience, c.scannerOrigin);
    EXPECT_EQ(c.findingSeverities.size(), 11u);
    EXPECT_EQ(c.findingSeverities.at("seed_phrase_request"), FlightCheck::Severity::high);
    EXPECT_EQ(c.findingSeverities.at("executable_download_attempt"), FlightCheck::Severity::medium);
    EXPECT_EQ(c.findingSeverities.at("mixed_content_active_resource"), FlightCheck::Severity::low);
    EXPECT_EQ(c.observationCodes.size(), 14u);
    EXPECT_EQ(c.limitationCodes.size(), 19u);
    EXPECT_EQ(c.behaviorCodes.size(), 11u);
    EXPECT_EQ(c.stageProvenance.size(), 12u);
    EXPECT_EQ(c.stageProvenance.at("ocr"), "artifact_cell");
    EXPECT_EQ(c.stageAnalyzerVersions.at("screenshot"), "raster-sanitizer.v1");
    // The counts alone would accept a misspelt stage, so each mandatory code is looked up by name
    // in both tables. Streaming the code makes a failure say which stage is absent.
    for (const auto code : FlightCheck::Report::mandatoryStageCodesV1) {
        EXPECT_EQ(c.stageProvenance.count(std::string(code)), 1u) << code;
        EXPECT_EQ(c.stageAnalyzerVersions.count(std::string(code)), 1u) << code;
    }
    EXPECT_EQ(c.processorName, "Amazon Web Services, Inc. (AWS)");
    // Compared as a vector, so the order of the fields counts as well as their names.
    EXPECT_EQ(c.capturedFields, (std::vector<std::string>{"redirect_chain", "response_headers", "page_text", "dom",
                                                          "screenshot", "network_metadata", "attempted_downloads"}));
    // One hour. The cases below show that both a shorter time (3599) and a longer one (7200) make
    // the configuration unusable.
    EXPECT_EQ(c.retentionSeconds, 3600);
    EXPECT_EQ(c.estimatedSecondsLower, 30);
    EXPECT_EQ(c.estimatedSecondsUpper, 180);
}

TEST(FlightCheckConfiguration, ACompleteDeploymentFromARealFileIsUsable) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string path = folder.filePath("deployment.json").toStdString();
    // Kept in a variable because the keys are random: the expected key further down must come from
    // the very document that was written.
    const json deployment = deploymentJSON();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is opened for reading. The indentation and the final newline also show that the
    // strict reader accepts ordinary whitespace.
    std::ofstream(path) << deployment.dump(2) << "\n";

    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator are needed. Without them the line would
    // declare a function instead of a string.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto reading = FlightCheckDeployment::read(text);
    // ASSERT, because the lines below dereference the deployment.
    ASSERT_TRUE(reading.deployment);
    EXPECT_FALSE(reading.refusal);
    // The deployment holds the decoded 32 bytes and not the base64url text, so the text from the
    // document is decoded before comparing.
    EXPECT_EQ(reading.deployment->grantPublicKeys.at("grant-2026-12"),
              *FlightCheckWireForms::strictBase64URL(deployment["grant_public_keys"]["grant-2026-12"].get<std::string>()));
    EXPECT_EQ(reading.deployment->reportPublicKeys.size(), 2u);

    const auto configuration = FlightCheckConfiguration::production(endpoint(), reading.deployment, site);
    EXPECT_TRUE(configuration.isUsable(site));
    EXPECT_EQ(configuration.scannerOrigin, "https://scanner.glintwatch.example");
    // The document has no member for the audience; production derives it from scanner_origin.
    EXPECT_EQ(configuration.expectedAudience, "https://scanner.glintwatch.example");
    EXPECT_EQ(configuration.browserImages.at("chromium-131.0"), digest("image"));
    // The shipped tables stay as they are.
    EXPECT_EQ(configuration.findingSeverities.size(), 11u);
    EXPECT_EQ(configuration.retentionSeconds, FlightCheck::protocolRetentionSeconds);
}

// One change to a usable configuration and the verdict expected after it.
struct UsableCase {
    // Becomes part of the test's name, so it must be unique within the suite and made of letters,
    // digits or underscores.
    std::string name;
    std::function<void(FlightCheckConfiguration&)> change;
    bool usable;
};

// GoogleTest finds this by argument-dependent lookup. Without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const UsableCase& c, std::ostream* out) { *out << c.name; }

class FlightCheckConfigurationUsable : public ::testing::TestWithParam<UsableCase> {};

TEST_P(FlightCheckConfigurationUsable, DecidesWhetherFlightCheckIsOffered) {
    // Built anew for each case, so a change cannot leak into the next and the verdict rests on
    // that one change.
    FlightCheckConfiguration configuration = usableConfiguration();
    GetParam().change(configuration);
    EXPECT_EQ(configuration.isUsable(site), GetParam().usable);
}

// Moves the audience along with the origin. Otherwise the mismatch between them would refuse the
// bad origins whatever their form, and originWithPort could not be usable; audienceWithSlash tests
// the mismatch by itself.
void setOrigin(FlightCheckConfiguration& c, const std::string& origin) {
    c.scannerOrigin = origin;
    c.expectedAudience = origin;
}

// Has the right length, so a check of the size alone would let it through. Read as a little-endian
// number the bytes give y = 1 with the sign bit clear, a point of order one.
std::string smallOrderKey() {
    std::string key(32, '\0');
    key[0] = 1;  // the identity point
    return key;
}

// Also 32 bytes long. Little-endian, they give y = 2^255 - 1, which is not below the field prime
// 2^255 - 19, so the same value has the shorter form 18 and this encoding is not the canonical
// one.
std::string nonCanonicalKey() {
    std::string key(32, '\xff');
    // Clears the top bit, which holds the sign of x and is not part of y. Only the size of y is
    // then left as a reason to refuse the key.
    key[31] = '\x7f';
    return key;
}

// The limits are tested from both sides: keys of 31 and 33 bytes around 32, eleven and thirteen
// stages around twelve. The key cases add a bad key beside the good ones, so a single bad key is
// enough to make the whole configuration unusable. An empty key ID is expected to pass, since
// isUsable looks at the bytes of the keys; the form of the IDs is a matter for read, as
// keyIDWithSpace shows.
INSTANTIATE_TEST_SUITE_P(
    FlightCheckConfiguration, FlightCheckConfigurationUsable,
    ::testing::Values(
        UsableCase{"complete", [](FlightCheckConfiguration&) {}, true},
        UsableCase{"bothSurfacesOff", [](FlightCheckConfiguration& c) { c.customerSurfaceEnabled = false; }, false},
        UsableCase{"onlyStaffCanary",
                   [](FlightCheckConfiguration& c) {
                       // Turns the customer surface off first, so the staff canary is the only one
                       // left. One surface of the two is enough.
                       c.customerSurfaceEnabled = false;
                       c.staffCanarySurfaceEnabled = true;
                   },
                   true},
        UsableCase{"noSiteEndpoint", [](FlightCheckConfiguration& c) { c.siteEndpoint.reset(); }, false},
        UsableCase{"httpScanner", [](FlightCheckConfiguration& c) { setOrigin(c, "http://scanner.example"); }, false},
        UsableCase{"capitalScheme", [](FlightCheckConfiguration& c) { setOrigin(c, "HTTPS://scanner.example"); }, false},
        UsableCase{"emptyOrigin", [](FlightCheckConfiguration& c) { setOrigin(c, ""); }, false},
        UsableCase{"originWithSlash", [](FlightCheckConfiguration& c) { setOrigin(c, "https://scanner.example/"); }, false},
        UsableCase{"originWithPath", [](FlightCheckConfiguration& c) { setOrigin(c, "https://scanner.example/v1"); }, false},
        UsableCase{"originWithQuery", [](FlightCheckConfiguration& c) { setOrigin(c, "https://scanner.example?a=b"); }, false},
        UsableCase{"originWithFragment", [](FlightCheckConfiguration& c) { setOrigin(c, "https://scanner.example#x"); }, false},
        UsableCase{"originWithUser", [](FlightCheckConfiguration& c) { setOrigin(c, "https://u@scanner.example"); }, false},
        UsableCase{"originWithoutHost", [](FlightCheckConfiguration& c) { setOrigin(c, "https://"); }, false},
        UsableCase{"originWithEmptyPort", [](FlightCheckConfiguration& c) { setOrigin(c, "https://scanner.example:"); }, false},
        UsableCase{"originWithPort", [](FlightCheckConfiguration& c) { setOrigin(c, "https://scanner.example:8443"); }, true},
        UsableCase{"audienceWithSlash",
                   [](FlightCheckConfiguration& c) { c.expectedAudience = c.scannerOrigin + "/"; }, false},
        UsableCase{"otherIssuer", [](FlightCheckConfiguration& c) { c.expectedIssuer = "https://other.example"; }, false},
        UsableCase{"noGrantKeys", [](FlightCheckConfiguration& c) { c.grantPublicKeys.clear(); }, false},
        UsableCase{"noReportKeys", [](FlightCheckConfiguration& c) { c.reportPublicKeys.clear(); }, false},
        UsableCase{"grantKey31", [](FlightCheckConfiguration& c) { c.grantPublicKeys["short"] = std::string(31, 'k'); }, false},
        UsableCase{"reportKey33", [](FlightCheckConfiguration& c) { c.reportPublicKeys["long"] = std::string(33, 'k'); }, false},
        UsableCase{"smallOrderGrantKey", [](FlightCheckConfiguration& c) { c.grantPublicKeys["x"] = smallOrderKey(); }, false},
        UsableCase{"nonCanonicalReportKey",
                   [](FlightCheckConfiguration& c) { c.reportPublicKeys["x"] = nonCanonicalKey(); }, false},
        UsableCase{"emptyKeyID", [](FlightCheckConfiguration& c) { c.grantPublicKeys[""] = freshPublicKey(); }, true},
        UsableCase{"noFindingSeverities", [](FlightCheckConfiguration& c) { c.findingSeverities.clear(); }, false},
        UsableCase{"noObservationCodes", [](FlightCheckConfiguration& c) { c.observationCodes.clear(); }, false},
        UsableCase{"elevenStages", [](FlightCheckConfiguration& c) { c.stageProvenance.erase("ocr"); }, false},
        UsableCase{"thirteenStages", [](FlightCheckConfiguration& c) { c.stageProvenance["other"] = "x"; }, false},
        UsableCase{"elevenAnalyzerStages", [](FlightCheckConfiguration& c) { c.stageAnalyzerVersions.erase("dns"); }, false},
        UsableCase{"thirteenAnalyzerStages",
                   [](FlightCheckConfiguration& c) { c.stageAnalyzerVersions["other"] = "x"; }, false},
        UsableCase{"otherStageInPlaceOfOne",
                   [](FlightCheckConfiguration& c) {
                       // Takes one stage out and puts another in, so the table still has twelve
                       // entries. Only a comparison by name can refuse it.
                       c.stageProvenance.erase("tls");
                       c.stageProvenance["other"] = "x";
                   },
                   false},
        UsableCase{"noLimitationCodes", [](FlightCheckConfiguration& c) { c.limitationCodes.clear(); }, false},
        UsableCase{"noBehaviorCodes", [](FlightCheckConfiguration& c) { c.behaviorCodes.clear(); }, false},
        UsableCase{"noProcessorManifests", [](FlightCheckConfiguration& c) { c.processorManifests.clear(); }, false},
        UsableCase{"noLaunchProfiles", [](FlightCheckConfiguration& c) { c.launchProfiles.clear(); }, false},
        UsableCase{"noStageManifests", [](FlightCheckConfiguration& c) { c.stageManifests.clear(); }, false},
        UsableCase{"noBrowserImages", [](FlightCheckConfiguration& c) { c.browserImages.clear(); }, false},
        UsableCase{"noRulesets", [](FlightCheckConfiguration& c) { c.rulesets.clear(); }, false},
        UsableCase{"noSanitizerVersions", [](FlightCheckConfiguration& c) { c.sanitizerVersions.clear(); }, false},
        UsableCase{"noSanitizerDigests", [](FlightCheckConfiguration& c) { c.sanitizerImageDigests.clear(); }, false},
        UsableCase{"retention3599", [](FlightCheckConfiguration& c) { c.retentionSeconds = 3599; }, false},
        UsableCase{"retention7200", [](FlightCheckConfiguration& c) { c.retentionSeconds = 7200; }, false}),
    [](const auto& info) { return info.param.name; });

// A deployment text and the reason for which read must refuse it. The reason matters, because a
// text refused for another fault would not test the rule it is named after.
struct DeploymentCase {
    std::string name;
    std::string text;
    Refusal refusal;
};

void PrintTo(const DeploymentCase& c, std::ostream* out) { *out << c.name; }

class FlightCheckConfigurationDeployment : public ::testing::TestWithParam<DeploymentCase> {};

TEST_P(FlightCheckConfigurationDeployment, RefusedTextCountsAsNoDeployment) {
    const auto reading = FlightCheckDeployment::read(GetParam().text);
    EXPECT_FALSE(reading.deployment);
    // Compares an optional with a value, so it also fails when no refusal was given.
    EXPECT_EQ(reading.refusal, GetParam().refusal);
    // Follows the refusal through to its effect: the empty deployment goes into production, and
    // Flight Check stays off.
    EXPECT_FALSE(FlightCheckConfiguration::production(endpoint(), reading.deployment, site).isUsable(site));
    EXPECT_FALSE(FlightCheckDeployment::describe(GetParam().refusal).empty());
}

// Changes the parsed document and writes it out again, so the text stays well-formed JSON and only
// the content is at fault. A repeated member cannot be made this way, as a json object holds one
// value for each name.
std::string changed(const std::function<void(json&)>& change) {
    json document = deploymentJSON();
    change(document);
    return document.dump();
}

std::string withUnusedBitsSet() {
    // The last of 43 characters carries two unused bits; setting one gives the same bytes
    // another way.
    std::string key = test::referenceBase64URL(freshPublicKey());
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    // A character's place in the alphabet is its six-bit value. 43 characters carry 258 bits for
    // 256 bits of key, so in the canonical form the last value is a multiple of four. Setting the
    // lowest bit turns A (0) into B (1) or Q (16) into R (17), which a lenient decoder would read
    // as the same key.
    key.back() = alphabet[alphabet.find(key.back()) | 1];
    return key;
}

// Written without indentation, so the closing brace is the last character. The duplicateMember
// case cuts it off, adds a second rulesets member and closes the object again.
const std::string complete = deploymentJSON().dump();

// The refusals fall into layers. Text over the size limit is tooLarge even though blanks alone are
// not JSON either, so the size is looked at before the syntax. Bad syntax and repeated members are
// notStrictJSON, a top level that is not an object with the right members is wrongMembers, and a
// member of the wrong type or form is badValue.
INSTANTIATE_TEST_SUITE_P(
    FlightCheckConfiguration, FlightCheckConfigurationDeployment,
    ::testing::Values(
        DeploymentCase{"unknownMember", changed([](json& d) { d["grant_private_key"] = "AAAA"; }), Refusal::wrongMembers},
        DeploymentCase{"missingMember", changed([](json& d) { d.erase("rulesets"); }), Refusal::wrongMembers},
        DeploymentCase{"duplicateMember", complete.substr(0, complete.size() - 1) + ",\"rulesets\":{}}",
                       Refusal::notStrictJSON},
        DeploymentCase{"notJSON", "{\"scanner_origin\": ", Refusal::notStrictJSON},
        DeploymentCase{"topLevelArray", "[" + complete + "]", Refusal::wrongMembers},
        DeploymentCase{"nonCanonicalKey",
                       changed([](json& d) { d["grant_public_keys"]["grant-2026-12"] = withUnusedBitsSet(); }),
                       Refusal::badValue},
        DeploymentCase{"paddedKey",
                       changed([](json& d) {
                           // The key itself is good; the added padding is the only fault, as the
                           // accepted form has none.
                           d["report_public_keys"]["report-a"] = test::referenceBase64URL(freshPublicKey()) + "=";
                       }),
                       Refusal::badValue},
        DeploymentCase{"standardAlphabetKey",
                       changed([](json& d) {
                           // Three bytes of 0xfb encode as "-_v7", so the text is sure to hold
                           // both characters in which the two alphabets differ. A random key might
                           // hold neither, and the swap below would then change nothing.
                           std::string key = test::referenceBase64URL(std::string(32, '\xfb'));
                           for (char& c : key) c = c == '-' ? '+' : c == '_' ? '/' : c;
                           d["report_public_keys"]["report-a"] = key;
                       }),
                       Refusal::badValue},
        DeploymentCase{"key31Bytes",
                       changed([](json& d) { d["grant_public_keys"]["g"] = test::referenceBase64URL(std::string(31, 'k')); }),
                       Refusal::badValue},
        DeploymentCase{"keyIDWithSpace",
                       changed([](json& d) { d["grant_public_keys"]["a b"] = test::referenceBase64URL(freshPublicKey()); }),
                       Refusal::badValue},
        DeploymentCase{"capitalHexDigest",
                       changed([](json& d) { d["processor_manifests"]["pm-1.4.0"] = std::string(64, 'A'); }),
                       Refusal::badValue},
        DeploymentCase{"hexWhereBase64URL",
                       changed([](json& d) { d["rulesets"]["rules-2026.12"] = std::string(64, 'a'); }), Refusal::badValue},
        DeploymentCase{"flagAsNumber", changed([](json& d) { d["customer_surface_enabled"] = 1; }), Refusal::badValue},
        DeploymentCase{"originAsNumber", changed([](json& d) { d["scanner_origin"] = 443; }), Refusal::badValue},
        DeploymentCase{"versionsAsObject", changed([](json& d) { d["sanitizer_versions"] = json::object(); }),
                       Refusal::badValue},
        DeploymentCase{"tooLarge", std::string(FlightCheckDeployment::maximumBytes + 1, ' '), Refusal::tooLarge}),
    [](const auto& info) { return info.param.name; });

TEST(FlightCheckConfiguration, TheDisclosureNamesTheProcessorTheDeploymentNames) {
    json named = deploymentJSON();
    // An optional member: the document is complete without it, yet it is not counted as an unknown
    // one.
    named["processor_name"] = "Example Hosting GmbH";
    const auto reading = FlightCheckDeployment::read(named.dump());
    ASSERT_TRUE(reading.deployment);
    const auto configuration = FlightCheckConfiguration::production(endpoint(), reading.deployment, site);
    EXPECT_EQ(configuration.processorName, "Example Hosting GmbH");
    EXPECT_TRUE(configuration.isUsable(site));

    // An older file without the member keeps the shipped name; an empty or non-text name refuses
    // the whole deployment, and the member does not open the door to any other.
    EXPECT_EQ(usableConfiguration().processorName, "Amazon Web Services, Inc. (AWS)");
    // Empty, a number, null and a text that is too long. Null is refused like the others and does
    // not count as leaving the member out.
    for (const json& bad : {json(""), json(7), json(nullptr), json(std::string(257, 'a'))}) {
        json refused = deploymentJSON();
        refused["processor_name"] = bad;
        EXPECT_EQ(FlightCheckDeployment::read(refused.dump()).refusal, FlightCheckDeployment::Refusal::badValue) << bad.dump();
    }
    // Copied from the document that was just accepted, so processor_region is the only thing that
    // can cause the refusal.
    json extra = named;
    extra["processor_region"] = "eu";
    EXPECT_EQ(FlightCheckDeployment::read(extra.dump()).refusal, FlightCheckDeployment::Refusal::wrongMembers);
}

// Marks the border between the two checks. The reader looks at types, encodings and lengths, while
// isUsable decides whether a key is an acceptable point and the origin an acceptable one.
TEST(FlightCheckConfiguration, ADeploymentWithBadKeysParsesButIsNotUsable) {
    json document = deploymentJSON();
    // The encoding is canonical and the length is 32 bytes, so the reader has nothing to object
    // to.
    document["report_public_keys"]["report-a"] = test::referenceBase64URL(smallOrderKey());
    const auto reading = FlightCheckDeployment::read(document.dump());
    // Without this the next check could pass for the wrong reason, as a refused text gives an
    // unusable configuration too.
    ASSERT_TRUE(reading.deployment);
    EXPECT_FALSE(FlightCheckConfiguration::production(endpoint(), reading.deployment, site).isUsable(site));

    // Starts again from a good document, so the bad key above is gone and only the http origin is
    // left to refuse.
    document = deploymentJSON();
    document["scanner_origin"] = "http://scanner.glintwatch.example";
    EXPECT_FALSE(FlightCheckConfiguration::production(endpoint(), FlightCheckDeployment::read(document.dump()).deployment,
                                                      site)
                     .isUsable(site));
}

}  // namespace
}  // namespace gw
