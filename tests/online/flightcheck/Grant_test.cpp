// The grant: the request body, the strict reading of the site's answer and the verification of
// the compact grant against the submission's keys, the availability, the configuration and time.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <functional>
#include <string>
#include <vector>

#include "protocol/FlightCheckBase64URL.h"
#include "online/flightcheck/Client.h"
#include "protocol/FlightCheckGrant.h"
#include "tests/support/FlightCheckTestSetup.h"

namespace gw {
namespace {

using FlightCheck::Failure;
using test::ScannerPeer;
using test::SitePeer;
using test::peerBase64URL;
using Draft = SitePeer::GrantDraft;

FlightCheck::Date at(std::int64_t seconds) { return FlightCheck::Date(std::chrono::seconds(seconds)); }

// Everything one submission needs: the two peers, the availability as the client reads it, both
// key pairs and the request sent to the site. The members are set up in the order they are
// declared, so the peers must stay above the configuration that is built from them.
struct Fixture {
    SitePeer site;
    ScannerPeer scanner;
    FlightCheckConfiguration configuration = test::usableFlightCheckConfiguration(site, scanner);
    FlightCheck::Availability availability;
    FlightCheckCrypto::Ed25519PrivateKey proofKey = *FlightCheckCrypto::Ed25519PrivateKey::generate();
    FlightCheckCrypto::X25519PrivateKey reportKey = *FlightCheckCrypto::X25519PrivateKey::generate();
    // Lower case without braces is the form that the grant has to repeat exactly; the same ID in
    // capitals is refused.
    std::string reservation = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
    // A fixed time, so the results do not depend on the day the tests run.
    std::int64_t now = 1797000000;
    QJsonObject request;

    Fixture() {
        // Must come before the availability is read, since that answer carries the offer.
        site.setFlightCheckOffer(test::matchingOffer(scanner.origin(), scanner.reportSigningKeyID()));
        const std::string answer =
            QJsonDocument(site.availabilityObject()).toJson(QJsonDocument::Compact).toStdString();
        // Taken through the client's own parser instead of being filled in by hand, so the grant
        // is checked against values that a real answer can give.
        availability = FlightCheckClient::parseAvailability(answer, configuration).value();
        const auto body = FlightCheckGrant::requestBody(availability, FlightCheckBase64URL::encode(proofKey.publicKey()),
                                                        FlightCheckBase64URL::encode(reportKey.publicKey()), reservation);
        // The body is parsed back so that the site can answer it: the drafts copy their claims
        // from this request.
        request = QJsonDocument::fromJson(QByteArray::fromStdString(body.value())).object();
    }

    Draft draft(std::int64_t lifetime = 120) const { return site.grantDraft(request, now, lifetime); }
    // Leaves the response's expiry and the clock open, for grants that do not fit the usual 120
    // seconds.
    FlightCheck::Outcome<FlightCheck::GrantClaims> verify(const std::string& compact, std::int64_t expiry,
                                                          std::int64_t clock) const {
        return FlightCheckGrant::verify(compact, proofKey, reportKey, reservation, at(expiry), availability,
                                        configuration, at(clock));
    }
    FlightCheck::Outcome<FlightCheck::GrantClaims> verify(const Draft& grant) const {
        // The expiry matches the default lifetime of draft. A grant with another lifetime would be
        // refused here, because the response and the claim may not lie a full second apart.
        return verify(site.signGrant(grant), now + 120, now);
    }
};

// Replaces the value in place and keeps the order, which is itself checked. The value is raw JSON,
// so texts bring their own quotes: "\"JWT\"" is a text, 3599 a number. A name that is not in the
// list changes nothing.
void setMember(std::vector<std::pair<std::string, std::string>>& members, const std::string& name, const std::string& value) {
    for (auto& member : members) {
        if (member.first == name) member.second = value;
    }
}

TEST(FlightCheckGrant, RequestBodyHasNineSortedMembers) {
    Fixture fixture;
    const auto body = FlightCheckGrant::requestBody(fixture.availability, FlightCheckBase64URL::encode(fixture.proofKey.publicKey()),
                                                    FlightCheckBase64URL::encode(fixture.reportKey.publicKey()), fixture.reservation);
    ASSERT_TRUE(body);
    // The body must be compact JSON, with no blanks between its members.
    EXPECT_EQ(body->find(' '), std::string::npos);
    const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(*body)).object();
    EXPECT_EQ(object.keys(), (QStringList{"contract", "launch_profile_digest", "processor_manifest_digest",
                                          "processor_manifest_version", "profile_version", "proof_public_key", "region",
                                          "report_encryption_public_key", "reservation_id"}));
    // Sorted as written, not only as Qt reads them back.
    EXPECT_LT(body->find("\"contract\""), body->find("\"launch_profile_digest\""));
    EXPECT_LT(body->find("\"region\""), body->find("\"report_encryption_public_key\""));
    // 32 bytes in unpadded base64url: ten groups of three give 40 characters, and the two bytes
    // left over give 3 more.
    EXPECT_EQ(object["proof_public_key"].toString().size(), 43);
    EXPECT_EQ(object["report_encryption_public_key"].toString().size(), 43);
    EXPECT_EQ(object["reservation_id"].toString().toStdString(), fixture.reservation);
    EXPECT_EQ(object["launch_profile_digest"].toString().toStdString(), test::testProfileDigest);
}

TEST(FlightCheckGrant, TheSitesGrantVerifies) {
    Fixture fixture;
    const auto claims = fixture.verify(fixture.draft());
    ASSERT_TRUE(claims.succeeded());
    EXPECT_EQ(claims->reservationID, fixture.reservation);
    EXPECT_EQ(claims->audience, fixture.scanner.origin());
    EXPECT_EQ(claims->reportSigningKeyID, fixture.scanner.reportSigningKeyID());
    // The default lifetime of draft, read back from the verified claims.
    EXPECT_EQ(claims->expiresAt - claims->issuedAt, 120);
}

// A grant with one fault in it. It is made by a function, because the grant needs the keys and the
// reservation of a fixture that exists only while its test runs.
struct Bent {
    const char* name;
    std::function<std::string(const Fixture&)> compact;
};
void PrintTo(const Bent& bent, std::ostream* out) { *out << bent.name; }

// Changes the claim before signing, so the signature is good and only the claim itself can cause
// the refusal. The name and the value are captured by copy, as the returned function outlives the
// parameters.
std::function<std::string(const Fixture&)> bentClaim(std::string name, std::string value) {
    return [name, value](const Fixture& f) {
        Draft draft = f.draft();
        setMember(draft.claims, name, value);
        return f.site.signGrant(draft);
    };
}

class FlightCheckGrantRefusal : public ::testing::TestWithParam<Bent> {};

TEST_P(FlightCheckGrantRefusal, IsGrantRejected) {
    Fixture fixture;
    // The expiry and the clock fit an unchanged draft, so the time rules give no second reason to
    // refuse one.
    EXPECT_EQ(fixture.verify(GetParam().compact(fixture), fixture.now + 120, fixture.now).failure(),
              Failure::grantRejected);
}

// The rows go from the outside in: the three parts and their encoding, the header, the signature,
// then the claims. Numbers are checked for their type as well, so "3600" as a text is refused
// although 3600 is the right value.
INSTANTIATE_TEST_SUITE_P(
    FlightCheckGrant, FlightCheckGrantRefusal,
    ::testing::Values(
        Bent{"twoParts", [](const Fixture& f) { auto c = f.site.signGrant(f.draft()); return c.substr(0, c.rfind('.')); }},
        Bent{"fourParts", [](const Fixture& f) { return f.site.signGrant(f.draft()) + ".QUFB"; }},
        Bent{"padded", [](const Fixture& f) { auto c = f.site.signGrant(f.draft()); return c.insert(c.find('.'), "="); }},
        Bent{"headerOutOfOrder",
             [](const Fixture& f) {
                 Draft d = f.draft();
                 // The members keep their values and the signature covers them as written. Only
                 // their order is wrong.
                 std::swap(d.header[0], d.header[1]);
                 return f.site.signGrant(d);
             }},
        Bent{"otherTyp", [](const Fixture& f) { Draft d = f.draft(); setMember(d.header, "typ", "\"JWT\""); return f.site.signGrant(d); }},
        Bent{"algInOtherCase", [](const Fixture& f) { Draft d = f.draft(); setMember(d.header, "alg", "\"eddsa\""); return f.site.signGrant(d); }},
        Bent{"unknownKid", [](const Fixture& f) { Draft d = f.draft(); setMember(d.header, "kid", "\"other-key\""); return f.site.signGrant(d); }},
        Bent{"reportKeyIDNotLast",
             [](const Fixture& f) {
                 Draft d = f.draft();
                 // Swaps the last claim with the one before it and signs the result, so again
                 // nothing but the order is at fault.
                 std::swap(d.claims[16], d.claims[17]);
                 return f.site.signGrant(d);
             }},
        Bent{"signedOverDecodedTexts", [](const Fixture& f) { return f.site.signGrantOverDecodedTexts(f.draft()); }},
        Bent{"signatureOfAnotherGrant",
             [](const Fixture& f) {
                 const std::string one = f.site.signGrant(f.draft());
                 // Issued one second later, so the signed text differs from that of the first
                 // grant.
                 const std::string other = f.site.signGrant(f.site.grantDraft(f.request, f.now + 1));
                 // Header and claims of the one with the signature of the other. The site's key
                 // really made that signature, but over a different text.
                 return one.substr(0, one.rfind('.')) + other.substr(other.rfind('.'));
             }},
        Bent{"otherIssuer", bentClaim("iss", "\"https://elsewhere.example\"")},
        Bent{"otherAudience", bentClaim("aud", "\"https://scanner.elsewhere.example\"")},
        Bent{"otherScope", bentClaim("scope", "\"deep_inspection:read\"")},
        Bent{"jti31Bytes", bentClaim("jti", "\"" + peerBase64URL(std::string(31, 'j')) + "\"")},
        Bent{"upperCaseReservation",
             [](const Fixture& f) {
                 Draft d = f.draft();
                 // Still the same UUID by value. The refusal shows that reservations are compared
                 // as text.
                 setMember(d.claims, "reservation_id", SitePeer::quoted(QString::fromStdString(f.reservation).toUpper().toStdString()));
                 return f.site.signGrant(d);
             }},
        Bent{"otherRegion", bentClaim("region", "\"us-east\"")},
        Bent{"otherProfileDigest", bentClaim("profile_digest", "\"" + std::string(64, 'f') + "\"")},
        Bent{"otherManifestVersion", bentClaim("processor_manifest_version", "\"pm-9\"")},
        Bent{"ttl3599", bentClaim("max_evidence_ttl_seconds", "3599")},
        Bent{"ttl3601", bentClaim("max_evidence_ttl_seconds", "3601")},
        Bent{"ttlAsText", bentClaim("max_evidence_ttl_seconds", "\"3600\"")},
        Bent{"unknownReportKey", bentClaim("report_signing_key_id", "\"report-z\"")},
        Bent{"otherProofKey", bentClaim("proof_public_key", "\"" + peerBase64URL(std::string(32, 'p')) + "\"")},
        Bent{"otherReportKey", bentClaim("report_encryption_public_key", "\"" + peerBase64URL(std::string(32, 'r')) + "\"")},
        Bent{"iatAsFraction", bentClaim("iat", "1797000000.5")},
        Bent{"iatZero",
             [](const Fixture& f) {
                 Draft d = f.draft();
                 setMember(d.claims, "iat", "0");
                 return f.site.signGrant(d);
             }}),
    [](const ::testing::TestParamInfo<Bent>& info) { return std::string(info.param.name); });

TEST(FlightCheckGrant, ReportKeyConfiguredWith31BytesIsRefused) {
    Fixture fixture;
    // The grant is good and names a key ID that the configuration knows. What must stop it is the
    // length of the key stored under that ID.
    fixture.configuration.reportPublicKeys[fixture.scanner.reportSigningKeyID()] = std::string(31, 'k');
    EXPECT_EQ(fixture.verify(fixture.draft()).failure(), Failure::grantRejected);
}

// Tests each limit with the last value accepted and the first one refused. A grant may live for at
// most 300 seconds, and the clocks may differ by 30 seconds in either direction.
TEST(FlightCheckGrant, TimeRules) {
    Fixture fixture;
    const std::int64_t t = fixture.now;
    struct Case {
        const char* name;
        std::int64_t iat, nbf, exp;
        // A double, because one case needs half a second.
        double responseExpiryOffset;  // from exp
        std::int64_t clock;
        bool accepted;
    };
    // In expBeforeNbf the clock stands at t + 90, which the 30 seconds of tolerance make
    // acceptable both for a start at t + 100 and for an end at t + 60. Only the rule that the end
    // must follow the start can refuse it.
    const std::vector<Case> cases = {
        {"lifetime300", t, t, t + 300, 0, t, true},
        {"lifetime301", t, t, t + 301, 0, t, false},
        {"nbfEqualsIat", t, t, t + 60, 0, t, true},
        {"nbfBeforeIat", t, t - 1, t + 60, 0, t, false},
        {"expEqualsIat", t, t, t, 0, t, false},
        {"expBeforeNbf", t, t + 100, t + 60, 0, t + 90, false},
        {"responseExpiryHalfSecondOff", t, t, t + 60, 0.5, t, true},
        {"responseExpiryOneSecondOff", t, t, t + 60, 1.0, t, false},
        {"issued30sAhead", t + 30, t + 30, t + 90, 0, t, true},
        {"issued31sAhead", t + 31, t + 31, t + 91, 0, t, false},
        {"expired30sAgo", t - 100, t - 100, t - 30, 0, t, true},
        {"expired31sAgo", t - 100, t - 100, t - 31, 0, t, false},
    };
    for (const Case& c : cases) {
        Draft draft = fixture.draft();
        setMember(draft.claims, "iat", std::to_string(c.iat));
        setMember(draft.claims, "nbf", std::to_string(c.nbf));
        setMember(draft.claims, "exp", std::to_string(c.exp));
        // The chrono library does not turn floating-point seconds into a whole-number duration
        // implicitly, so the cast is needed. A double holds these values exactly, including the
        // half second.
        const auto expiry = FlightCheck::Date(std::chrono::duration_cast<FlightCheck::Date::duration>(
            std::chrono::duration<double>(static_cast<double>(c.exp) + c.responseExpiryOffset)));
        const auto outcome = FlightCheckGrant::verify(fixture.site.signGrant(draft), fixture.proofKey, fixture.reportKey,
                                                      fixture.reservation, expiry, fixture.availability,
                                                      fixture.configuration, at(c.clock));
        EXPECT_EQ(outcome.succeeded(), c.accepted) << c.name;
        // The failure is read only where one is expected, since an accepted grant has none.
        if (!c.accepted) {
            EXPECT_EQ(outcome.failure(), Failure::grantRejected) << c.name;
        }
    }
}

TEST(FlightCheckGrant, ResponseIsReadStrictly) {
    Fixture fixture;
    const std::string compact = fixture.site.signGrant(fixture.draft());
    // Builds a good answer, lets the caller change it and writes it out as compact JSON. The grant
    // inside stays valid, so a refusal comes from the answer around it.
    const auto response = [&](std::function<void(QJsonObject&)> bend) {
        QJsonObject object{{"contract", "deep_inspection.v1"},
                           {"reservation_id", QString::fromStdString(fixture.reservation)},
                           {"scanner_origin", QString::fromStdString(fixture.scanner.origin())},
                           {"grant", QString::fromStdString(compact)},
                           {"expires_at", QString::fromStdString(SitePeer::dateText(fixture.now + 120))}};
        bend(object);
        return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
    };
    const auto parse = [&](const std::string& body) {
        return FlightCheckGrant::parseResponse(body, fixture.reservation, fixture.configuration, at(fixture.now));
    };
    // The unchanged answer has to be accepted first. Otherwise the refusals below could all come
    // from a fault in the builder.
    const auto good = parse(response([](QJsonObject&) {}));
    ASSERT_TRUE(good.succeeded());
    EXPECT_EQ(good->compact, compact);
    EXPECT_EQ(good->expiresAt, at(fixture.now + 120));

    const auto expiresIn = [&](std::int64_t offset) {
        // The offset is captured by copy because the returned function outlives the parameter; the
        // fixture lives to the end of the test and may be held by reference.
        return [&, offset](QJsonObject& o) { o["expires_at"] = QString::fromStdString(SitePeer::dateText(fixture.now + offset)); };
    };
    // 330 seconds is the longest lifetime of 300 plus the tolerance of 30, and the table refuses
    // 331. The past gets no such room here: an expiry 30 seconds ago is refused, though verify
    // accepts a claim that old.
    EXPECT_TRUE(parse(response(expiresIn(330))).succeeded());
    const std::vector<std::pair<const char*, std::function<void(QJsonObject&)>>> refused = {
        {"sixthKey", [](QJsonObject& o) { o["extra"] = 1; }},
        {"noScannerOrigin", [](QJsonObject& o) { o.remove("scanner_origin"); }},
        {"otherContract", [](QJsonObject& o) { o["contract"] = "deep_inspection.v2"; }},
        {"upperCaseReservation",
         [&](QJsonObject& o) { o["reservation_id"] = QString::fromStdString(fixture.reservation).toUpper(); }},
        {"otherScanner", [](QJsonObject& o) { o["scanner_origin"] = "https://scanner.elsewhere.example"; }},
        {"emptyGrant", [](QJsonObject& o) { o["grant"] = ""; }},
        {"grantTooLong", [](QJsonObject& o) { o["grant"] = QString(16385, 'A'); }},
        {"expired30sAgo", expiresIn(-30)},
        {"expires331sAhead", expiresIn(331)},
        {"expiryWithFraction", [](QJsonObject& o) { o["expires_at"] = "2026-12-14T15:20:00.5Z"; }},
    };
    // The failure is the same for each fault, so the name is streamed to tell the rows apart.
    for (const auto& [name, bend] : refused) EXPECT_EQ(parse(response(bend)).failure(), Failure::grantRejected) << name;
    // Written as plain text, because a QJsonObject cannot hold the same name twice.
    EXPECT_EQ(parse("{\"contract\":1,\"contract\":2}").failure(), Failure::grantRejected);
}

}  // namespace
}  // namespace gw
