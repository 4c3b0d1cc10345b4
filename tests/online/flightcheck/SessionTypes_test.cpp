#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unordered_set>

#include "online/flightcheck/Session.h"

namespace gw {
namespace {

using namespace FlightCheck;
using namespace std::chrono_literals;

Availability availableAnswer() {
    Availability a;
    a.reason = AvailabilityReason::available;
    a.allowance = Allowance{5, Date(1000s), 1, Date(2000s), 9, Date(3000s), 2, Date(4000s), false};
    a.scannerOrigin = "https://scanner.example";
    a.region = "eu-central-1";
    a.processorName = "Amazon Web Services, Inc. (AWS)";
    a.processorManifestVersion = "pm-1";
    a.processorManifestDigest = std::string(64, 'a');
    a.profileVersion = "profile-1";
    a.launchProfileDigest = std::string(64, 'b');
    a.reportSigningKeyID = "report-a";
    a.retentionSeconds = 3600;
    a.capturedFields = {"redirect_chain", "screenshot"};
    a.estimatedSecondsLower = 30;
    a.estimatedSecondsUpper = 180;
    return a;
}

struct AvailableCase {
    std::string name;
    std::function<void(Availability&)> change;
    bool available;
};

void PrintTo(const AvailableCase& c, std::ostream* out) { *out << c.name; }

class FlightCheckSessionTypesAvailability : public ::testing::TestWithParam<AvailableCase> {};

TEST_P(FlightCheckSessionTypesAvailability, IsAvailableOnlyWithEveryTerm) {
    Availability availability = availableAnswer();
    GetParam().change(availability);
    EXPECT_EQ(availability.isAvailable(), GetParam().available);
}

INSTANTIATE_TEST_SUITE_P(
    FlightCheckSessionTypes, FlightCheckSessionTypesAvailability,
    ::testing::Values(
        AvailableCase{"complete", [](Availability&) {}, true},
        AvailableCase{"withoutEstimates",
                      [](Availability& a) {
                          a.estimatedSecondsLower.reset();
                          a.estimatedSecondsUpper.reset();
                      },
                      true},
        AvailableCase{"otherReason", [](Availability& a) { a.reason = AvailabilityReason::allowanceExhausted; }, false},
        AvailableCase{"noAllowance", [](Availability& a) { a.allowance.reset(); }, false},
        AvailableCase{"noScannerOrigin", [](Availability& a) { a.scannerOrigin.reset(); }, false},
        AvailableCase{"noRegion", [](Availability& a) { a.region.reset(); }, false},
        AvailableCase{"noProcessorName", [](Availability& a) { a.processorName.reset(); }, false},
        AvailableCase{"noManifestVersion", [](Availability& a) { a.processorManifestVersion.reset(); }, false},
        AvailableCase{"noManifestDigest", [](Availability& a) { a.processorManifestDigest.reset(); }, false},
        AvailableCase{"noProfileVersion", [](Availability& a) { a.profileVersion.reset(); }, false},
        AvailableCase{"noProfileDigest", [](Availability& a) { a.launchProfileDigest.reset(); }, false},
        AvailableCase{"noRetention", [](Availability& a) { a.retentionSeconds.reset(); }, false},
        AvailableCase{"retention3599", [](Availability& a) { a.retentionSeconds = 3599; }, false},
        AvailableCase{"retention7200", [](Availability& a) { a.retentionSeconds = 7200; }, false},
        AvailableCase{"noSigningKey", [](Availability& a) { a.reportSigningKeyID.reset(); }, false},
        AvailableCase{"noCapturedFields", [](Availability& a) { a.capturedFields.clear(); }, false}),
    [](const auto& info) { return info.param.name; });

TEST(FlightCheckSessionTypes, AnUnavailableAnswerCarriesOnlyItsReason) {
    const auto answer = Availability::unavailable(AvailabilityReason::outstandingReservation);
    EXPECT_EQ(answer.reason, AvailabilityReason::outstandingReservation);
    EXPECT_FALSE(answer.allowance || answer.scannerOrigin || answer.region || answer.retentionSeconds);
    EXPECT_TRUE(answer.capturedFields.empty());
    EXPECT_FALSE(answer.isAvailable());
}

TEST(FlightCheckSessionTypes, AvailabilityEqualityIsMemberwise) {
    const Availability a = availableAnswer();
    EXPECT_EQ(a, availableAnswer());
    Availability later = a;
    later.allowance->attemptsDayResetsAt += 1ms;
    EXPECT_NE(a, later);
    Availability fewer = a;
    fewer.capturedFields.pop_back();
    EXPECT_NE(a, fewer);
}

TEST(FlightCheckSessionTypes, ReasonsMatchTheirRawTextExactly) {
    const std::pair<AvailabilityReason, std::string> reasons[] = {
        {AvailabilityReason::available, "available"},
        {AvailabilityReason::serviceDisabled, "service_disabled"},
        {AvailabilityReason::allowanceExhausted, "allowance_exhausted"},
        {AvailabilityReason::attemptAllowanceExhausted, "attempt_allowance_exhausted"},
        {AvailabilityReason::configurationUnavailable, "configuration_unavailable"},
        {AvailabilityReason::outstandingReservation, "outstanding_reservation"},
        {AvailabilityReason::admissionBlocked, "admission_blocked"},
    };
    for (const auto& [reason, text] : reasons) {
        EXPECT_EQ(rawValue(reason), text);
        EXPECT_EQ(fromRawValue<AvailabilityReason>(text), reason);
    }
    for (const std::string text : {"Available", "available ", "AVAILABLE", "", "service-disabled"}) {
        EXPECT_EQ(fromRawValue<AvailabilityReason>(text), std::nullopt) << text;
    }
}

TEST(FlightCheckSessionTypes, SessionsAreEqualAndHashedByAllThreeFields) {
    const QUuid id = QUuid::createUuid();
    const Session a{id, "AAECAwQFBgcICQoLDA0ODw", "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU"};
    Session otherDigest = a;
    otherDigest.targetDigest.back() = 'V';
    Session otherJob = a;
    otherJob.jobID.front() = 'B';
    Session otherID = a;
    otherID.localID = QUuid::createUuid();
    EXPECT_EQ(a, Session(a));
    EXPECT_NE(a, otherDigest);
    EXPECT_NE(a, otherJob);
    EXPECT_NE(a, otherID);
    EXPECT_EQ(std::hash<Session>()(a), std::hash<Session>()(Session(a)));
    const std::unordered_set<Session> sessions = {a, otherDigest, otherJob, otherID, a};
    EXPECT_EQ(sessions.size(), 4u);
}

TEST(FlightCheckSessionTypes, ProgressOfARunningJobCarriesNoReport) {
    Progress progress;
    progress.runStatus = RunStatus::running;
    progress.contactState = ContactState::navigationCommitted;
    progress.acceptedAt = Date(100s);
    EXPECT_FALSE(progress.report);
    EXPECT_FALSE(progress.provenance);
    EXPECT_FALSE(progress.currentStage);
    EXPECT_TRUE(progress.artifacts.empty());
    EXPECT_TRUE(progress.artifactFailures.empty());
    Progress same = progress;
    EXPECT_EQ(progress, same);
    same.artifactFailures.push_back("AAECAwQFBgcICQoLDA0ODw");
    EXPECT_NE(progress, same);
}

TEST(FlightCheckSessionTypes, FailureCasesInTheirOrder) {
    EXPECT_EQ(static_cast<int>(Failure::disabledByPolicy), 0);
    EXPECT_EQ(static_cast<int>(Failure::invalidURL), 2);
    EXPECT_EQ(static_cast<int>(Failure::serviceUnavailable), 4);
    EXPECT_EQ(static_cast<int>(Failure::responseNotUnderstood), 10);
    EXPECT_EQ(static_cast<int>(Failure::canceled), 14);
    const Outcome<int> failed = Failure::proofRejected;
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.failure(), Failure::proofRejected);
    const Outcome<int> value = 7;
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, 7);
}

}  // namespace
}  // namespace gw
