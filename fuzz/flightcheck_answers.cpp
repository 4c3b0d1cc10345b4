// Fuzz target for the readers of the Flight Check services' answers: the availability answer, the
// reconciliation answer, both error bodies, the grant answer and the compact grant, the admission
// answer and the date texts. Nothing may throw or crash; an
// accepted availability must carry every term the submission relies on, and a scanner error's
// receipt must be in the receipt form.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "online/flightcheck/Admission.h"
#include "online/flightcheck/Client.h"
#include "protocol/FlightCheckGrant.h"
#include "protocol/FlightCheckDate.h"
#include "online/flightcheck/ErrorBodies.h"

namespace {

// Aborting turns a broken promise into a crash, which is how libFuzzer notices a failing input and
// keeps it; the message on stderr tells which check it was.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "flightcheck_answers: %s\n", what);
    std::abort();
}

// Built on the first call and shared by every later input, so it must stay constant. It assigns
// report keys but no grant key, and the grant check below depends on that.
const gw::FlightCheckConfiguration& configuration() {
    static const gw::FlightCheckConfiguration pinned = [] {
        gw::FlightCheckConfiguration c;
        c.scannerOrigin = "https://scanner.glintwatch.example";
        c.processorManifests = {{"pm-1.4.0", std::string(64, 'a')}};
        c.launchProfiles = {{"profile-7", std::string(64, 'b')}};
        // The key is 32 bytes long, each of value 1.
        c.reportPublicKeys = {{"report-a", std::string(32, '\x01')}};
        c.retentionSeconds = 3600;
        c.processorName = "Glintwatch scanner";
        c.capturedFields = {"final_url"};
        return c;
    }();
    return pinned;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // A refused input passes, and so does an accepted answer with another reason; only one that
    // gives the reason as available must also satisfy isAvailable().
    const auto availability = gw::FlightCheckClient::parseAvailability(input, configuration());
    if (availability && availability->reason == gw::FlightCheck::AvailabilityReason::available &&
        !availability->isAvailable()) {
        fail("an accepted available answer lacks a term");
    }
    (void)gw::FlightCheckClient::acceptsReconciliation(200, input, std::nullopt, std::nullopt);
    (void)gw::FlightCheckClient::acceptsReconciliation(200, input, std::string("6f1c1c1e-7a4b-4c2d-9e3f-0a1b2c3d4e5f"),
                                                       std::string("not_admitted"));
    // An error without a receipt is fine; a receipt that is present must pass the same
    // isReceiptForm that is run on the raw input below.
    if (const auto error = gw::FlightCheckErrorBodies::parseScannerError(input)) {
        if (error->reconciliationReceipt && !gw::FlightCheckErrorBodies::isReceiptForm(*error->reconciliationReceipt)) {
            fail("a receipt outside the receipt form was accepted");
        }
    }
    (void)gw::FlightCheckErrorBodies::parseSiteErrorCode(input);
    (void)gw::FlightCheckErrorBodies::isReceiptForm(input);
    (void)gw::FlightCheckDate::parse(input);

    // Static, so one pair of keys serves the whole process instead of being generated per input.
    // Either may come back empty, hence the test before they are used.
    static const auto proofKey = gw::FlightCheckCrypto::Ed25519PrivateKey::generate();
    static const auto reportKey = gw::FlightCheckCrypto::X25519PrivateKey::generate();
    // A fixed time rather than the clock, so that an input replayed later meets the same date
    // comparisons.
    const auto now = gw::FlightCheck::Date(std::chrono::seconds(1797000000));
    const std::string reservation = "6f1c1c1e-7a4b-4c2d-9e3f-0a1b2c3d4e5f";
    (void)gw::FlightCheckGrant::parseResponse(input, reservation, configuration(), now);
    if (proofKey && reportKey) {
        gw::FlightCheck::Availability availability;
        availability.region = "eu-central";
        if (gw::FlightCheckGrant::verify(input, *proofKey, *reportKey, reservation, now, availability, configuration(), now)) {
            fail("a grant verified without a configured grant key");
        }
    }
    // The status is an argument beside the body, so the same bytes are tried under both.
    for (long status : {200L, 202L}) {
        if (const auto admission = gw::FlightCheckAdmission::parseAdmission(input, status)) {
            // Equal times pass: accepted at 100 with expiry at 100 is allowed, expiry at 99 fails.
            if (admission->lifecycle.queueExpiry < admission->lifecycle.accepted) fail("queue expiry before acceptance");
        }
    }
    return 0;
}
