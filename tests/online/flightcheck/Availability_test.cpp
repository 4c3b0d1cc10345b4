// The availability query: one small request to the site, a strict reading of its answer and the
// match against the configuration's pins.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>
#include <string>
#include <vector>

#include "protocol/FlightCheckDate.h"
#include "tests/online/flightcheck/ClientTesting.h"
#include "tests/support/FlightCheckTestSetup.h"

namespace gw {
namespace {

using FlightCheck::AvailabilityReason;
using FlightCheck::Failure;
using test::Reply;
using test::ScannerPeer;
using test::SitePeer;

const std::string scannerOrigin = "https://scanner.glintwatch.example";
const std::string reportKeyID = "report-a";

struct Fixture {
    SitePeer site;
    FlightCheckConfiguration configuration =
        test::usableFlightCheckConfiguration(site, scannerOrigin, reportKeyID, std::string(32, '\x01'));
    Fixture() { site.setFlightCheckOffer(test::matchingOffer(scannerOrigin, reportKeyID)); }

    FlightCheck::Outcome<FlightCheck::Availability> ask() {
        FlightCheckClient client(configuration, site.clientSession(), nullptr, [] { return true; });
        return outcomeOf<FlightCheck::Availability>([&](auto completion) { client.availability(std::move(completion)); });
    }
    void answer(int status, const std::string& body) {
        site.replaceAnswer(SitePeer::flightCheckAvailabilityRoute,
                           [status, body](const SitePeer::Request&) { return Reply::json(status, body); });
    }
    void answer(const QJsonObject& object) { answer(200, QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString()); }
};

TEST(FlightCheckAvailability, AvailableAnswerCarriesTheTerms) {
    // Against real peers: the scanner's own origin and report key.
    SitePeer site;
    ScannerPeer scanner;
    site.setFlightCheckOffer(test::matchingOffer(scanner.origin(), scanner.reportSigningKeyID()));
    const FlightCheckConfiguration configuration = test::usableFlightCheckConfiguration(site, scanner);
    FlightCheckClient client(configuration, site.clientSession(), scanner.clientSession(), [] { return true; });
    const auto outcome = outcomeOf<FlightCheck::Availability>([&](auto done) { client.availability(std::move(done)); });
    ASSERT_TRUE(outcome.succeeded()) << static_cast<int>(outcome.failure());

    const FlightCheck::Availability& availability = outcome.value();
    EXPECT_EQ(availability.reason, AvailabilityReason::available);
    EXPECT_TRUE(availability.isAvailable());
    EXPECT_EQ(availability.scannerOrigin, scanner.origin());
    EXPECT_EQ(availability.region, "eu-central");
    EXPECT_EQ(availability.processorName, configuration.processorName);
    EXPECT_EQ(availability.processorManifestVersion, test::testManifestVersion);
    EXPECT_EQ(availability.processorManifestDigest, test::testManifestDigest);
    EXPECT_EQ(availability.profileVersion, test::testProfileVersion);
    EXPECT_EQ(availability.launchProfileDigest, test::testProfileDigest);
    EXPECT_EQ(availability.reportSigningKeyID, scanner.reportSigningKeyID());
    EXPECT_EQ(availability.retentionSeconds, configuration.retentionSeconds);
    EXPECT_EQ(availability.capturedFields, configuration.capturedFields);
    EXPECT_EQ(availability.estimatedSecondsLower, configuration.estimatedSecondsLower);
    EXPECT_EQ(availability.estimatedSecondsUpper, configuration.estimatedSecondsUpper);
    ASSERT_TRUE(availability.allowance);
    EXPECT_EQ(availability.allowance->visitsMonthRemaining, 20);
    EXPECT_EQ(availability.allowance->visitsDayRemaining, 3);
    EXPECT_EQ(availability.allowance->attemptsMonthRemaining, 40);
    EXPECT_EQ(availability.allowance->attemptsDayRemaining, 6);
    EXPECT_EQ(availability.allowance->visitsMonthResetsAt, FlightCheckDate::parse("2027-01-01T00:00:00Z"));
    EXPECT_EQ(availability.allowance->attemptsDayResetsAt, FlightCheckDate::parse("2026-12-15T00:00:00Z"));
    EXPECT_FALSE(availability.allowance->outstanding);

    // One POST of exactly the contract, JSON both ways, nothing that names an address.
    const auto requests = site.requests(SitePeer::flightCheckAvailabilityRoute);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].http.method, "POST");
    EXPECT_EQ(requests[0].http.rawPath, "/api/v1/deep-inspection/availability");
    EXPECT_EQ(requests[0].http.body, R"({"contract":"deep_inspection.v1"})");
    EXPECT_EQ(requests[0].http.header("Accept"), "application/json");
    EXPECT_EQ(requests[0].http.header("Content-Type"), "application/json");
    EXPECT_TRUE(scanner.requests().empty());
}

TEST(FlightCheckAvailability, UnavailableAnswerCarriesOnlyItsReason) {
    Fixture fixture;
    auto offer = fixture.site.flightCheckOffer();
    offer.reason = "allowance_exhausted";
    offer.grantsEnabled = false;
    fixture.site.setFlightCheckOffer(offer);
    const auto outcome = fixture.ask();
    ASSERT_TRUE(outcome.succeeded());
    EXPECT_EQ(outcome.value(), FlightCheck::Availability::unavailable(AvailabilityReason::allowanceExhausted));
    EXPECT_TRUE(outcome.value().capturedFields.empty());
}

TEST(FlightCheckAvailability, StatusesOtherThan200) {
    Fixture fixture;
    fixture.answer(429, "not json at all");
    EXPECT_EQ(fixture.ask().failure(), Failure::allowanceExhausted);
    fixture.answer(500, QJsonDocument(fixture.site.availabilityObject()).toJson().toStdString());
    EXPECT_EQ(fixture.ask().failure(), Failure::serviceUnavailable);
    fixture.answer(201, QJsonDocument(fixture.site.availabilityObject()).toJson().toStdString());
    EXPECT_EQ(fixture.ask().failure(), Failure::serviceUnavailable);
}

TEST(FlightCheckAvailability, LargeCountsAreAccepted) {
    Fixture fixture;
    QJsonObject answer = fixture.site.availabilityObject();
    QJsonObject allowance = answer["allowance"].toObject();
    QJsonObject visits = allowance["visits"].toObject();
    visits["month_remaining"] = 1;
    visits["day_remaining"] = static_cast<qint64>(1) << 52;
    allowance["visits"] = visits;
    answer["allowance"] = allowance;
    fixture.answer(answer);
    const auto outcome = fixture.ask();
    ASSERT_TRUE(outcome.succeeded());
    EXPECT_EQ(outcome.value().allowance->visitsDayRemaining, static_cast<std::int64_t>(1) << 52);
}

// One bent answer per case; each is refused as not understood.
struct Bent {
    const char* name;
    std::function<void(QJsonObject&)> bend;
};

void PrintTo(const Bent& bent, std::ostream* out) { *out << bent.name; }

void setIn(QJsonObject& root, const std::vector<QString>& path, const QJsonValue& value) {
    if (path.size() == 1) {
        root[path[0]] = value;
        return;
    }
    QJsonObject inner = root[path[0]].toObject();
    setIn(inner, std::vector<QString>(path.begin() + 1, path.end()), value);
    root[path[0]] = inner;
}

std::function<void(QJsonObject&)> set(std::vector<QString> path, QJsonValue value) {
    return [path, value](QJsonObject& answer) { setIn(answer, path, value); };
}

class FlightCheckAvailabilityRefusal : public ::testing::TestWithParam<Bent> {};

TEST_P(FlightCheckAvailabilityRefusal, IsResponseNotUnderstood) {
    Fixture fixture;
    QJsonObject answer = fixture.site.availabilityObject();
    GetParam().bend(answer);
    fixture.answer(answer);
    EXPECT_EQ(fixture.ask().failure(), Failure::responseNotUnderstood);
}

const char* const upperDigest = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
const char* const offByOne = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab";

INSTANTIATE_TEST_SUITE_P(
    FlightCheckAvailability, FlightCheckAvailabilityRefusal,
    ::testing::Values(
        Bent{"eleventhKey", set({"extra"}, 1)},
        Bent{"missingKey", [](QJsonObject& a) { a.remove("region"); }},
        Bent{"thirdManifestKey", set({"processor_manifest", "size"}, 1)},
        Bent{"fifthVisitsKey", set({"allowance", "visits", "week_remaining"}, 1)},
        Bent{"fourthAllowanceKey", set({"allowance", "extra"}, true)},
        Bent{"otherContract", set({"contract"}, "deep_inspection.v2")},
        Bent{"dayRemainingZero", set({"allowance", "attempts", "day_remaining"}, 0)},
        Bent{"dayRemainingNegative", set({"allowance", "attempts", "day_remaining"}, -1)},
        Bent{"dayRemainingFraction", set({"allowance", "attempts", "day_remaining"}, 1.5)},
        Bent{"remainingAsText", set({"allowance", "visits", "month_remaining"}, "5")},
        Bent{"resetWithFraction", set({"allowance", "visits", "day_resets_at"}, "2026-12-15T00:00:00.5Z")},
        Bent{"resetWithoutZone", set({"allowance", "visits", "day_resets_at"}, "2026-12-15T00:00:00")},
        Bent{"resetNotADate", set({"allowance", "visits", "day_resets_at"}, "2026-02-30T00:00:00Z")},
        Bent{"outstandingTrue", set({"allowance", "outstanding"}, true)},
        Bent{"outstandingText", set({"allowance", "outstanding"}, "false")},
        Bent{"originTrailingSlash", set({"scanner_origin"}, "https://scanner.glintwatch.example/")},
        Bent{"originExplicitPort", set({"scanner_origin"}, "https://scanner.glintwatch.example:443")},
        Bent{"originCapitals", set({"scanner_origin"}, "https://Scanner.glintwatch.example")},
        Bent{"originOther", set({"scanner_origin"}, "https://scanner.elsewhere.example")},
        Bent{"digestOneOff", set({"processor_manifest", "digest"}, offByOne)},
        Bent{"digestCapitals", set({"processor_manifest", "digest"}, upperDigest)},
        Bent{"profileDigestOther", set({"profile", "digest"}, offByOne)},
        Bent{"versionNotPinned", set({"processor_manifest", "version"}, "pm-9.9.9")},
        Bent{"unknownKeyID", set({"report_signing_key_id"}, "report-z")},
        Bent{"regionNotToken", set({"region"}, "eu central")},
        Bent{"availableButDisabled", set({"reason"}, "service_disabled")},
        Bent{"unavailableButAvailable", set({"available"}, false)},
        Bent{"unknownReason", set({"reason"}, "maintenance")},
        Bent{"availableAsNumber", set({"available"}, 1)},
        Bent{"grantsEnabledMissing", [](QJsonObject& a) { a.remove("grants_enabled"); }},
        Bent{"grantsDisabledWhileAvailable", set({"grants_enabled"}, false)},
        Bent{"unavailableWithGrantsAsText",
             [](QJsonObject& a) {
                 a["available"] = false;
                 a["reason"] = "service_disabled";
                 a["grants_enabled"] = "false";
             }}),
    [](const ::testing::TestParamInfo<Bent>& info) { return std::string(info.param.name); });

TEST(FlightCheckAvailability, BodiesTheStrictReaderOrTheDecoderRefuse) {
    Fixture fixture;
    const std::string good = QJsonDocument(fixture.site.availabilityObject()).toJson(QJsonDocument::Compact).toStdString();
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"loneString", R"("available")"},
        {"loneNumber", "7"},
        {"loneArray", "[]"},
        {"duplicateKey", R"({"contract":"deep_inspection.v1",)" + good.substr(1)},
        {"trailingContent", good + "x"},
        {"tooLong", good + std::string(65536 - good.size() + 1, ' ')},
    };
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        fixture.answer(200, body);
        const auto outcome = fixture.ask();
        EXPECT_FALSE(outcome.succeeded());
        // An answer over 64 KiB fails in the exchange, the others in the reading.
        EXPECT_EQ(outcome.failure(), std::string(name) == "tooLong" ? Failure::serviceUnavailable
                                                                    : Failure::responseNotUnderstood);
    }
}

TEST(FlightCheckAvailability, ParseAlsoRefusesOversizedBodiesItself) {
    Fixture fixture;
    const std::string good = QJsonDocument(fixture.site.availabilityObject()).toJson(QJsonDocument::Compact).toStdString();
    EXPECT_TRUE(FlightCheckClient::parseAvailability(good, fixture.configuration).succeeded());
    EXPECT_EQ(FlightCheckClient::parseAvailability(good + std::string(65536, ' '), fixture.configuration).failure(),
              Failure::responseNotUnderstood);
}

TEST(FlightCheckAvailability, NoSiteEndpointIsNotConfigured) {
    Fixture fixture;
    // Without a site endpoint the configuration is not usable either; the gate answers first.
    fixture.configuration.siteEndpoint.reset();
    EXPECT_EQ(fixture.ask().failure(), Failure::notConfigured);
    EXPECT_EQ(fixture.site.requestCount(), 0u);
}

}  // namespace
}  // namespace gw
