// Sealing a report and an artifact (the scanner's side) against opening them (the client's side):
// what is sealed opens to the same values, and a single changed byte anywhere is refused.
#include "protocol/FlightCheckArtifactEnvelope.h"
#include "protocol/FlightCheckReportEnvelope.h"

#include <gtest/gtest.h>

#include "protocol/FlightCheckBase64URL.h"
#include "protocol/FlightCheckCrypto.h"
#include "tests/protocol/SealedReportFixture.h"
#include "tests/support/TestImages.h"

namespace gw {
namespace {

namespace FC = FlightCheck;
namespace Crypto = FlightCheckCrypto;

// GoogleTest builds a new object for each test, so a test may change its report, binding or
// configuration without touching the others. Members are initialised in the order they are
// declared: signingKey must stay above configuration, which takes its public half.
struct EnvelopeSealing : ::testing::Test {
    Crypto::Ed25519PrivateKey signingKey = *Crypto::Ed25519PrivateKey::generate();
    FC::LiveSession live = test::fixtureLiveSession();
    FlightCheckConfiguration configuration = test::fixtureConfiguration(signingKey.publicKey());
    // A fixed opening time keeps the results independent of the clock; it lies 90 seconds after
    // the 10:04:00Z written into the artifact seal.
    FC::Date now = test::fixtureDate("2026-12-14T10:05:30Z");
    FC::ReportBinding binding;
    FC::Report report;

    // The fixture's payload goes through text, so the decoders get a plain nlohmann::json value.
    // The two sanitizer sets are filled here and artifactSeal() reads the first entry of each, so
    // neither may be left empty.
    void SetUp() override {
        const auto payload = nlohmann::json::parse(test::fixturePayload().dump());
        binding = *FC::decodeReportBinding(payload.at("binding"));
        report = *FC::decodeReport(payload.at("report"));
        configuration.sanitizerVersions = {"raster-sanitizer-2.1"};
        configuration.sanitizerImageDigests = {FlightCheckBase64URL::encode(std::string(32, '\x33'))};
    }

    // The seal names the public half of the report key in live, and open() passes the same live,
    // so both sides work with one key pair. The grant must hold a report key, since it is
    // dereferenced here.
    FC::ReportSeal reportSeal() const {
        return {test::fixtureKeyID, test::fixtureJobID, test::fixtureReportNonce, live.grant.reportKey->publicKey()};
    }
    // Seals whatever report and binding hold at the time of the call, so a test changes them
    // first. A failure to encode or seal comes back as an empty string, which is why tests check
    // that the body is not empty, or that it opens, before relying on it.
    std::string sealedReport() const {
        const auto payload = FC::encodeReportPayload(binding, report);
        if (!payload) return {};
        return FC::sealReport(*payload, reportSeal(), signingKey, FC::randomBytes).value_or("");
    }
    FC::Outcome<FC::OpenedReport> open(std::string_view body) const {
        return FC::openReport(body, live, configuration, now);
    }

    // A screenshot of the report, its descriptor, and the seal it goes under.
    std::string image = test::pngImage(24, 16);
    // Digest and byte count are computed from image on each call, so sealing and opening get equal
    // descriptors as long as image stays unchanged.
    FC::ArtifactDescriptor descriptor() const {
        const auto digest = Crypto::sha256(image);
        return {"AQIDBAUGBwgJCgsMDQ4PEA", "image/png",
                FlightCheckBase64URL::encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())),
                static_cast<std::int64_t>(image.size())};
    }
    // Sanitizer version and image digest come from the configuration that openArtifact() hands to
    // the opener, and the target digest from the same live session, so the unmodified seal agrees
    // with the client's side.
    FC::ArtifactSeal artifactSeal() const {
        return {test::fixtureKeyID,
                test::fixtureJobID,
                live.targetDigest,
                "YGFiY2RlZmdoaWprbG1ub3A",
                *configuration.sanitizerVersions.begin(),
                *configuration.sanitizerImageDigests.begin(),
                "2026-12-14T10:04:00Z",
                live.grant.reportKey->publicKey()};
    }
    std::string sealedArtifact() const {
        return FC::sealArtifact(image, descriptor(), artifactSeal(), signingKey, FC::randomBytes).value_or("");
    }
    FC::Outcome<FC::Artifact> openArtifact(std::string_view body) const {
        return FC::openArtifact(body, descriptor(), live, binding, configuration, now);
    }
};

TEST_F(EnvelopeSealing, SealedReportOpensToTheSameReportAndBinding) {
    const std::string body = sealedReport();
    ASSERT_FALSE(body.empty());
    const auto opened = open(body);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->binding, binding);
    EXPECT_EQ(opened->report, report);
    // The equality above would also hold if both reports carried false, so the flag's value is
    // pinned separately.
    EXPECT_TRUE(opened->report.classificationTrusted);
    // A second seal of the same payload draws a fresh ephemeral key and nonce.
    EXPECT_NE(sealedReport(), body);
}

// Absent optional values must come back absent, not as empty texts or default dates; the opened
// values are compared with the members after the resets.
TEST_F(EnvelopeSealing, ReportWithoutScreenshotOrMomentsOpens) {
    report.evidence.screenshotArtifactID.reset();
    binding.navigationCommittedAt.reset();
    binding.contactObservedAt.reset();
    const auto opened = open(sealedReport());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->report, report);
    EXPECT_EQ(opened->binding, binding);
}

TEST_F(EnvelopeSealing, AnySingleChangedByteOfASealedReportIsRefused) {
    const std::string body = sealedReport();
    // The unchanged body has to open first. Without this the loop would also pass for a body that
    // never opens, and for an empty one it would run no step at all.
    ASSERT_TRUE(open(body));
    for (std::size_t at = 0; at < body.size(); ++at) {
        std::string changed = body;
        // Flipping the lowest bit always gives a different byte, for example 'A' (0x41) becomes
        // '@' (0x40), so no step tests the original body by accident.
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        EXPECT_FALSE(open(changed)) << "byte " << at;
    }
}

TEST_F(EnvelopeSealing, SealedArtifactOpensToTheSameImage) {
    const std::string body = sealedArtifact();
    ASSERT_FALSE(body.empty());
    const auto opened = openArtifact(body);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->descriptor, descriptor());
    EXPECT_EQ(opened->data, image);
    EXPECT_EQ(opened->pixelWidth, 24);
    EXPECT_EQ(opened->pixelHeight, 16);
}

TEST_F(EnvelopeSealing, AnySingleChangedByteOfASealedArtifactIsRefused) {
    const std::string body = sealedArtifact();
    ASSERT_TRUE(openArtifact(body));
    for (std::size_t at = 0; at < body.size(); ++at) {
        std::string changed = body;
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        EXPECT_FALSE(openArtifact(changed)) << "byte " << at;
    }
}

// What the opener would refuse is not sealed.
TEST_F(EnvelopeSealing, NothingSealedOutOfForm) {
    const auto payload = *FC::encodeReportPayload(binding, report);
    // Each call starts from a new copy of the valid seal, so a refusal comes from the one change
    // made in that call.
    const auto seal = [&](auto change) {
        FC::ReportSeal s = reportSeal();
        change(s);
        return FC::sealReport(payload, s, signingKey, FC::randomBytes);
    };
    // Twenty Base64URL characters carry 15 bytes (20 * 6 / 8), the same length as the nonce
    // refused below.
    EXPECT_FALSE(seal([](FC::ReportSeal& s) { s.jobID = "EBESExQVFhcYGRobHB0e"; }));
    EXPECT_FALSE(seal([](FC::ReportSeal& s) { s.reportNonce = FlightCheckBase64URL::encode(std::string(15, 'n')); }));
    EXPECT_FALSE(seal([](FC::ReportSeal& s) { s.reportPublicKey.pop_back(); }));
    EXPECT_FALSE(FC::sealReport(std::string(FC::payloadLimit + 1, ' '), reportSeal(), signingKey, FC::randomBytes));
    // When the random source fails, sealing must fail too rather than go on without fresh key
    // material. The artifact side is tried with the same source below.
    const FC::RandomSource failing = [](int) -> FC::Outcome<std::string> { return FC::Failure::serviceUnavailable; };
    EXPECT_FALSE(FC::sealReport(payload, reportSeal(), signingKey, failing));

    FC::ArtifactDescriptor wrongSize = descriptor();
    // The digest still matches the image and the count alone is off by one, so the size has to be
    // compared in its own right.
    wrongSize.bytes += 1;
    EXPECT_FALSE(FC::sealArtifact(image, wrongSize, artifactSeal(), signingKey, FC::randomBytes));
    EXPECT_FALSE(FC::sealArtifact(image, descriptor(), artifactSeal(), signingKey, failing));
}

}  // namespace
}  // namespace gw
