// Opening a sealed report end to end: a scanner of the tests' own seals the fixture payload, and
// each table changes one thing about the envelope, its signature recipe or the payload.
#include "protocol/FlightCheckReportEnvelope.h"
#include "tests/protocol/SealedReportFixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace gw::test {
namespace {

using FlightCheck::Failure;

// 4 MiB for the sealed envelope as received and, below, 2 MiB for the decrypted payload. The tests
// try each limit exactly and then one byte over.
constexpr std::size_t bodyLimit = 4'194'304;
constexpr std::size_t payloadLimit = 2'097'152;

void expectRefused(const FlightCheck::Outcome<FlightCheck::OpenedReport>& outcome) {
    // ASSERT returns from this helper only, so the calling test goes on. Refusals share one
    // failure value, so it cannot tell which check fired; the tests have to isolate the cause by
    // how they build the input.
    ASSERT_FALSE(outcome.succeeded());
    EXPECT_EQ(outcome.failure(), Failure::reportCouldNotBeVerified);
}

// The payload text padded with spaces after its first "{" to exactly `size` bytes.
std::string paddedTo(const std::string& text, std::size_t size) {
    std::string padded = text;
    // JSON ignores spaces there, so the content stays the same: {"a":1} padded to 10 bytes gains
    // three spaces after the brace. The text must start with "{" and be no longer than size,
    // because the subtraction is unsigned and would wrap.
    padded.insert(1, std::string(size - text.size(), ' '));
    return padded;
}

TEST(ReportEnvelope, OpensTheFixtureWithItsBindingAndTrust) {
    SealedReportFixture f;
    const auto opened = f.openPayload();
    ASSERT_TRUE(opened.succeeded());
    // Needs the report to agree with the configured codes, severities and stage versions; the
    // classification test below breaks these one at a time.
    EXPECT_TRUE(opened->report.classificationTrusted);
    EXPECT_EQ(opened->report.assessment, FlightCheck::Assessment::caution);
    ASSERT_EQ(opened->report.findings.size(), 1u);
    EXPECT_EQ(opened->report.findings[0].code, "credential_form_on_new_domain");
    EXPECT_EQ(opened->binding.jobID, fixtureJobID);
    EXPECT_EQ(opened->binding.navigationCommittedAt, "2026-12-14T10:00:02Z");
    EXPECT_EQ(opened->binding.artifactHashes.size(), 2u);
    // The same body opened twice gives the same answer.
    const std::string body = f.seal().body();
    const auto first = f.open(body);
    const auto second = f.open(body);
    // Equal results show that opening leaves nothing behind in the session that would alter or
    // refuse a second opening.
    ASSERT_TRUE(first.succeeded() && second.succeeded());
    EXPECT_EQ(first->report, second->report);
    EXPECT_EQ(first->binding, second->binding);
}

TEST(ReportEnvelope, BodyOfTheLimitIsReadAndOneByteMoreIsRefused) {
    SealedReportFixture f;
    const std::string body = f.seal().body();
    // The padding goes in after sealing, outside what is signed, so the envelope stays valid and
    // only its length is tested.
    EXPECT_TRUE(f.open(paddedTo(body, bodyLimit)).succeeded());
    expectRefused(f.open(paddedTo(body, bodyLimit + 1)));
}

TEST(ReportEnvelope, MembersMustBeTheEightTextsInOrder) {
    SealedReportFixture f;
    // Order, number, names and types of the members are all fixed. setText writes a JSON string
    // and setRaw writes the given JSON as it stands, so "16" there becomes a number.
    const struct {
        const char* name;
        std::function<void(SealedEnvelope&)> change;
    } cases[] = {
        {"key_id before contract", [](SealedEnvelope& e) { std::swap(e.members[0], e.members[1]); }},
        {"signature before ciphertext", [](SealedEnvelope& e) { std::swap(e.members[6], e.members[7]); }},
        {"a ninth member", [](SealedEnvelope& e) { e.setText("padding", ""); }},
        {"no signature", [](SealedEnvelope& e) { e.remove("signature"); }},
        {"no contract", [](SealedEnvelope& e) { e.remove("contract"); }},
        {"a renamed member", [](SealedEnvelope& e) { e.members[3].first = "nonce"; }},
        {"a number", [](SealedEnvelope& e) { e.setRaw("report_nonce", "16"); }},
        {"null", [](SealedEnvelope& e) { e.setRaw("cipher_nonce", "null"); }},
        {"an object", [](SealedEnvelope& e) { e.setRaw("key_id", R"({"id":"scanner-report-2026"})"); }},
        {"a repeated member", [](SealedEnvelope& e) { e.members.insert(e.members.begin() + 1, e.members[0]); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sealed anew for each row, so that changes do not pile up.
        SealedEnvelope envelope = f.seal();
        c.change(envelope);
        expectRefused(f.open(envelope.body()));
    }
    // Text after the closing brace, a wrapping array and an empty body each fail, although the
    // first two contain a complete valid envelope.
    expectRefused(f.open(f.seal().body() + " x"));
    expectRefused(f.open("[" + f.seal().body() + "]"));
    expectRefused(f.open(""));
}

TEST(ReportEnvelope, EachMemberMustHaveItsValueAndSize) {
    SealedReportFixture f;
    const struct {
        const char* name;
        const char* key;
        std::string value;
    } cases[] = {
        {"another contract", "contract", "deep_inspection.v2"},
        {"another job", "job_id", "EBESExQVFhcYGRobHB0eHg"},
        {"another key identifier", "key_id", "scanner-report-2025"},
        {"a padded nonce", "report_nonce", "QEFCQ0RFRkdISUpLTE1OTw=="},
        {"an ephemeral key of 31 bytes", "ephemeral_public_key", peerBase64URL(std::string(31, '\x09'))},
        {"a cipher nonce of 11 bytes", "cipher_nonce", peerBase64URL(std::string(11, '\x01'))},
        {"a cipher nonce of 13 bytes", "cipher_nonce", peerBase64URL(std::string(13, '\x01'))},
        {"a ciphertext of 15 bytes", "ciphertext", peerBase64URL(std::string(15, '\x01'))},
        {"a ciphertext in standard base64", "ciphertext", "AAEC+/8="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SealedEnvelope envelope = f.seal();
        envelope.setText(c.key, c.value);
        // Signs the altered envelope again, so the signature matches and the changed member itself
        // must be what is refused. Without this step the rows would pass even if the size checks
        // were gone.
        f.sealer.resign(envelope);
        expectRefused(f.open(envelope.body()));
    }
    // The signature is handled apart from the table because signing again would replace the bad
    // one. It is 63 bytes here, where Ed25519 signatures have 64.
    SealedEnvelope envelope = f.seal();
    envelope.setText("signature", peerBase64URL(std::string(63, '\x01')));
    expectRefused(f.open(envelope.body()));
}

TEST(ReportEnvelope, ReportNonceOf16To32BytesPasses) {
    // Both bounds with their outer neighbours: 16 and 32 pass, 15 and 33 do not.
    for (const std::size_t size : {15u, 16u, 32u, 33u}) {
        SCOPED_TRACE(size);
        SealedReportFixture f;
        const std::string nonce = peerBase64URL(std::string(size, '\x5a'));
        // The binding repeats the nonce and must equal the envelope's. It has to be set before the
        // payload is dumped and sealed below, or the accepted sizes would fail too.
        f.binding()["report_nonce"] = nonce;
        const SealedEnvelope envelope =
            f.sealer.seal(f.payload.dump(), f.live.grant.reportKey->publicKey(), fixtureKeyID, fixtureJobID, nonce);
        EXPECT_EQ(f.open(envelope.body()).succeeded(), size == 16 || size == 32);
    }
}

TEST(ReportEnvelope, JobOfTheSessionMustBeSixteenBytes) {
    SealedReportFixture f;
    const std::string shortJob = peerBase64URL(std::string(15, '\x10'));
    // Session, binding and envelope all name the same 15-byte job, so no comparison fails and its
    // length is the one thing wrong.
    f.live.jobID = shortJob;
    f.binding()["job_id"] = shortJob;
    const SealedEnvelope envelope = f.sealer.seal(f.payload.dump(), f.live.grant.reportKey->publicKey(), fixtureKeyID,
                                                  shortJob, fixtureReportNonce);
    expectRefused(f.open(envelope.body()));
}

TEST(ReportEnvelope, SigningKeyMustBeConfiguredAndSound) {
    {
        SealedReportFixture f;
        // The right key stands under another identifier; opening must not fall back to it when the
        // named one is missing.
        f.configuration.reportPublicKeys = {{"another-key", f.sealer.signingPublicKey()}};
        expectRefused(f.openPayload());
        f.configuration.reportPublicKeys.clear();
        expectRefused(f.openPayload());
    }
    // The identity point (small order) and a non-canonical encoding of it never verify anything.
    std::string identity(32, '\0');
    // Ed25519 writes the y coordinate with its lowest byte first, so a one followed by zeros is y
    // = 1, the neutral point.
    identity[0] = 1;
    std::string nonCanonical(32, '\xff');
    // Read with the lowest byte first, ed ff ... ff 7f is the field prime 2^255 - 19 itself, so
    // the coordinate is not reduced as a canonical encoding must be.
    nonCanonical[0] = '\xed';
    nonCanonical[31] = '\x7f';
    for (const std::string& key : {identity, nonCanonical, std::string(31, '\x01')}) {
        SealedReportFixture f;
        // Stored under the identifier the envelope names, so the lookup succeeds and the key
        // itself has to be turned down. The third key is one byte short.
        f.configuration.reportPublicKeys[fixtureKeyID] = key;
        expectRefused(f.openPayload());
    }
}

TEST(ReportEnvelope, SignatureMustCoverTheLabelledFieldsAndCiphertextText) {
    SealedReportFixture f;
    // Each recipe departs from the expected signed message in one way: the decoded ciphertext in
    // place of its text, labels without their zero byte, or another outer label.
    ReportSealer::Recipe decoded;
    decoded.signDecodedCiphertext = true;
    ReportSealer::Recipe noZero;
    noZero.labelsWithoutZeroByte = true;
    ReportSealer::Recipe wrongLabel;
    wrongLabel.outerLabel = "deep_inspection.artifact-outer.v1";
    for (const auto& recipe : {decoded, noZero, wrongLabel}) {
        // Sealed properly first and only then signed by the altered recipe, which leaves the
        // signature as the faulty part.
        SealedEnvelope envelope = f.seal();
        f.sealer.resign(envelope, recipe);
        expectRefused(f.open(envelope.body()));
    }
    // A signature by another scanner key, and one flipped bit.
    ReportSealer other;
    SealedEnvelope envelope = f.seal();
    // The signature is well made, but by a key other than the one configured under this
    // identifier.
    other.resign(envelope);
    expectRefused(f.open(envelope.body()));
    envelope = f.seal();
    std::string signature = envelope.text("signature");
    // The replacement differs from the original in either case: an "A" becomes "B" and anything
    // else becomes "A". Both belong to the alphabet and position 10 is well inside the text, so it
    // still decodes to 64 bytes and fails as a signature, not as Base64URL.
    signature[10] = signature[10] == 'A' ? 'B' : 'A';
    envelope.setText("signature", signature);
    expectRefused(f.open(envelope.body()));
}

TEST(ReportEnvelope, SealMustUseTheOuterMessageAsAssociatedData) {
    SealedReportFixture f;
    ReportSealer::Recipe recipe;
    // Encrypts without the associated data. The opener supplies the outer message when it
    // decrypts, so the authentication tag cannot match.
    recipe.omitAssociatedData = true;
    expectRefused(f.open(f.sealText(f.payload.dump(), recipe).body()));
    // The same sealed for another recipient.
    auto stranger = FlightCheckCrypto::X25519PrivateKey::generate();
    ASSERT_TRUE(stranger);
    // Signed by the right scanner for the right job, but encrypted to a key whose private half the
    // session does not hold.
    expectRefused(f.open(
        f.sealer.seal(f.payload.dump(), stranger->publicKey(), fixtureKeyID, fixtureJobID, fixtureReportNonce).body()));
}

TEST(ReportEnvelope, SmallOrderEphemeralKeyIsRefused) {
    SealedReportFixture f;
    std::string zero(32, '\0');
    std::string one(32, '\0');
    one[0] = 1;
    // Both are points of small order. X25519 multiplies by a number divisible by eight, so the
    // shared secret comes out as all zeros whichever private key is used and depends on no secret
    // at all.
    for (const std::string& point : {zero, one}) {
        expectRefused(f.open(
            f.sealer.sealWithEphemeralPoint(f.payload.dump(), point, fixtureKeyID, fixtureJobID, fixtureReportNonce)
                .body()));
    }
}

TEST(ReportEnvelope, EmptyCiphertextPassesItsSizeButNotTheReader) {
    SealedReportFixture f;
    const SealedEnvelope envelope = f.sealText("");
    // The size check wants at least the 16-byte tag, and 16 bytes are 22 characters, so it passes
    // here where 15 bytes were refused above. An empty text is then no JSON payload.
    EXPECT_EQ(envelope.text("ciphertext").size(), 22u);  // 16 bytes: the tag alone
    expectRefused(f.open(envelope.body()));
}

TEST(ReportEnvelope, PayloadOfTheLimitIsReadAndOneByteMoreIsRefused) {
    SealedReportFixture f;
    const std::string payload = f.payload.dump();
    // The padding is applied before sealing. With its tag such a payload has 2,097,168 bytes, or
    // 2,796,224 characters of Base64URL, which is well below the body limit, so only the payload
    // limit is tested.
    EXPECT_TRUE(f.openText(paddedTo(payload, payloadLimit)).succeeded());
    expectRefused(f.openText(paddedTo(payload, payloadLimit + 1)));
}

TEST(ReportEnvelope, PayloadMembersMustStandInOrder) {
    SealedReportFixture f;
    // One fixture serves all rows, so the payload is kept here and put back before each change.
    const OrderedJSON original = f.payload;
    // The payload is sealed and signed after each change, so the envelope is sound and the refusal
    // comes from the content. The last row leaves an empty hash list, which a binding may have in
    // itself, as the binding table shows; it is refused here because the report still lists
    // artifacts.
    const struct {
        const char* name;
        std::function<void(OrderedJSON&)> change;
    } cases[] = {
        {"report before binding",
         [](OrderedJSON& p) {
             // OrderedJSON keeps members in the order of insertion, so swapping them means
             // building the object again.
             OrderedJSON swapped;
             swapped["report"] = p["report"];
             swapped["binding"] = p["binding"];
             p = swapped;
         }},
        {"binding members out of order",
         [](OrderedJSON& p) {
             OrderedJSON binding;
             // Inserted first, key_id keeps that place when the loop assigns it again, and the
             // other members follow in their old order.
             binding["key_id"] = p["binding"]["key_id"];
             for (const auto& [key, value] : p["binding"].items()) binding[key] = value;
             p["binding"] = binding;
         }},
        {"binding without navigation_committed_at", [](OrderedJSON& p) { p["binding"].erase("navigation_committed_at"); }},
        {"binding with a 21st member", [](OrderedJSON& p) { p["binding"]["region"] = "eu"; }},
        {"a third payload member", [](OrderedJSON& p) { p["artifacts"] = OrderedJSON::array(); }},
        {"a binding text given as a number", [](OrderedJSON& p) { p["binding"]["browser_version"] = 131; }},
        {"a report with an eleventh member", [](OrderedJSON& p) { p["report"]["notes"] = "x"; }},
        {"a report of another version", [](OrderedJSON& p) { p["report"]["version"] = "deep_inspection.v2"; }},
        {"a report that does not decode", [](OrderedJSON& p) { p["report"]["run_status"] = "finished"; }},
        {"a refused binding", [](OrderedJSON& p) { p["binding"]["target_digest"] = "x"; }},
        {"a refused report", [](OrderedJSON& p) { p["report"]["findings"][0]["stage_refs"] = OrderedJSON::array(); }},
        {"unsorted artifact hashes",
         [](OrderedJSON& p) {
             auto& hashes = p["binding"]["artifact_hashes"];
             // The hashes stay the same and still match the artifacts; only their ascending order
             // is lost.
             std::swap(hashes[0], hashes[1]);
         }},
        {"hashes of other artifacts",
         [](OrderedJSON& p) { p["binding"]["artifact_hashes"] = OrderedJSON::array(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        f.payload = original;
        c.change(f.payload);
        expectRefused(f.openPayload());
    }
    expectRefused(f.openText("[]"));
    // Both members are present and in order, but empty, so the checks have to go on to the members
    // inside.
    expectRefused(f.openText(R"({"binding":{},"report":{}})"));
}

TEST(ReportEnvelope, OptionalMomentsMayBeNullAndArtifactsAbsent) {
    SealedReportFixture f;
    // Set to null rather than removed: the member must stay, since a binding without it was
    // refused above.
    f.binding()["navigation_committed_at"] = nullptr;
    f.binding()["contact_observed_at"] = nullptr;
    const auto withoutMoments = f.openPayload();
    ASSERT_TRUE(withoutMoments.succeeded());
    EXPECT_FALSE(withoutMoments->binding.navigationCommittedAt);

    // The artifact list, the evidence that names the screenshot, the references of the finding and
    // the hashes in the binding change together. One left behind would point to an artifact that
    // no longer exists, or disagree with the list.
    f.report()["artifacts"] = OrderedJSON::array();
    f.evidence()["screenshot_artifact_id"] = nullptr;
    f.report()["findings"][0]["evidence_refs"] = {"evidence:forms:0"};
    f.binding()["artifact_hashes"] = OrderedJSON::array();
    const auto withoutArtifacts = f.openPayload();
    ASSERT_TRUE(withoutArtifacts.succeeded());
    EXPECT_TRUE(withoutArtifacts->report.artifacts.empty());
}

TEST(ReportEnvelope, ClassificationMismatchOnlyClearsTheTrustFlag) {
    // Only the local configuration changes; the sealed report stays the same. Disagreeing about
    // codes, severities or versions must not refuse an authentic report, it only withdraws the
    // trust in its classification.
    const struct {
        const char* name;
        std::function<void(FlightCheckConfiguration&)> change;
    } cases[] = {
        {"another severity",
         [](FlightCheckConfiguration& c) {
             c.findingSeverities["credential_form_on_new_domain"] = FlightCheck::Severity::high;
         }},
        {"finding code also an observation",
         [](FlightCheckConfiguration& c) { c.observationCodes.insert("credential_form_on_new_domain"); }},
        {"unknown observation", [](FlightCheckConfiguration& c) { c.observationCodes.erase("download_blocked"); }},
        {"another provenance", [](FlightCheckConfiguration& c) { c.stageProvenance["ocr"] = "browser_cell"; }},
        {"another analyzer", [](FlightCheckConfiguration& c) { c.stageAnalyzerVersions["dns"] = "dns-4"; }},
        {"unknown limitation", [](FlightCheckConfiguration& c) { c.limitationCodes = {"ocr_unavailable"}; }},
        {"unknown behaviour", [](FlightCheckConfiguration& c) { c.behaviorCodes = {"notification.request"}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture restores the configuration, so that each row clears the flag by its own
        // change.
        SealedReportFixture f;
        c.change(f.configuration);
        const auto opened = f.openPayload();
        ASSERT_TRUE(opened.succeeded());
        EXPECT_FALSE(opened->report.classificationTrusted);
    }
    // A thirteenth stage is valid but not classified.
    SealedReportFixture f;
    // A copy of an existing stage is valid in form, and only its new code is unknown to the
    // configuration. It goes in before sealing, so the signature covers it.
    OrderedJSON extra = f.report()["stages"][0];
    extra["code"] = "wasm";
    f.report()["stages"].push_back(extra);
    const auto opened = f.openPayload();
    ASSERT_TRUE(opened.succeeded());
    EXPECT_FALSE(opened->report.classificationTrusted);
}

}  // namespace
}  // namespace gw::test
