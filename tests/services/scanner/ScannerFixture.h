// The real scanner in this process: TLS on 127.0.0.1 with a certificate from a CA made here, a
// report signing key file, grants signed here with a grant key the configuration names, and an
// injected clock (the system's, moved by an offset the test controls). Its visits reach test pages
// on loopback (the test-only switch) whose CA the browser is told to trust.
//
// Requests are made as a client would (a proof key and a report key per submission, a proof on
// every request) so that each refusal can be provoked one at a time.
#pragma once

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "protocol/FlightCheckBase64URL.h"
#include "protocol/FlightCheckCrypto.h"
#include "protocol/FlightCheckGrant.h"
#include "protocol/FlightCheckRequestProof.h"
#include "protocol/FlightCheckTargetDigest.h"
#include "services/common/KeyFile.h"
#include "services/common/ServiceLog.h"
#include "services/scanner/Scanner.h"
#include "tests/services/common/ServicesTestFiles.h"
#include "tests/services/scanner/TestPages.h"
#include "tests/support/TestCertificateAuthority.h"

namespace gw::test {

// Gives a test a running scanner and the client-side pieces to talk to it over HTTPS. SetUp writes
// the key and certificate files and picks a port; the test may then edit configuration(), and
// startScanner() must run before submission(), which reads the running scanner's pins. A
// submission carries its own keys, claims and signed grant, and send() adds proof headers made
// from them before returning a plain status and body. The scanner, the grants and the proofs all
// take their time from now(), so changing clockOffset_ moves them together.
inline std::string base64URLText(std::string_view bytes) { return FlightCheckBase64URL::encode(bytes); }

// A status of 0 means no HTTP answer arrived. json() doesn't throw on a malformed body: it yields
// a discarded value, which is not an object, so code() then returns an empty string.
struct ScannerReply {
    int status = 0;
    std::string body;
    nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
    std::string code() const {
        const auto parsed = json();
        // Also empty when the object has no "error" member; an "error" that is not itself an
        // object makes value() throw.
        return parsed.is_object() && parsed.contains("error") ? parsed["error"].value("code", "") : "";
    }
};

// One submission as a client makes it: its two keys, the claims of its grant, the grant, and the
// admission body.
struct ScannerSubmission {
    FlightCheckCrypto::Ed25519PrivateKey proofKey = *FlightCheckCrypto::Ed25519PrivateKey::generate();
    FlightCheckCrypto::X25519PrivateKey reportKey = *FlightCheckCrypto::X25519PrivateKey::generate();
    FlightCheck::GrantClaims claims;
    std::string grant;
    std::string idempotencyKey;
    std::string targetURL;
    std::string targetDigest;
    // Built from the fields on each call, so a test can change one field after submission() and
    // send the mismatch. Changing claims has no effect here until resign() replaces the grant.
    std::string body() const {
        return nlohmann::json{{"contract", "deep_inspection.v1"},
                              {"grant", grant},
                              {"idempotency_key", idempotencyKey},
                              {"target_digest", targetDigest},
                              {"target_url", targetURL}}
            .dump();
    }
};

class ScannerFixture : public ::testing::Test {
protected:
    static constexpr const char* grantKeyID = "site-grant-test";
    static constexpr const char* reportKeyID = "report-test";
    static constexpr const char* issuer = "https://glintwatch.example";

    void SetUp() override {
        services::ServiceLog::setSink([](std::string_view) {});
        services::KeyFile::write(folder_.path() / "report.key", std::string(reportKey_.pem().value().view()));
        const auto issued = authority_.issueServerCertificate({"localhost"}, {"127.0.0.1"});
        folder_.write("scanner.crt", issued.certificatePEM);
        folder_.write("scanner.key", issued.privateKeyPEM, 0600);
        caFile_ = folder_.write("ca.pem", authority_.certificatePEM());
        // Chosen before the scanner exists because origin(), the listen settings and each grant's
        // claims must all name the same port.
        port_ = freeLoopbackPort();
    }
    void TearDown() override {
        // Stopped while the silent sink is still in place, so that anything logged during shutdown
        // stays out of the test output.
        scanner_.reset();
        services::ServiceLog::setSink({});
    }

    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

    // The configuration the scanner starts with; tests edit it before startScanner().
    nlohmann::json configuration() const {
        // Returned by value: edits touch the caller's copy, which must be passed to
        // startScanner(), since the overload without arguments builds a new one.
        return {
            {"origin", origin()},
            {"issuer", issuer},
            {"grant_public_keys", {{grantKeyID, base64URLText(grantKey_.publicKey())}}},
            {"report_signing_key", {{"id", reportKeyID}, {"file", (folder_.path() / "report.key").string()}}},
            {"listen", {{"host", "127.0.0.1"}, {"port", port_}}},
            {"tls",
             {{"certificate", (folder_.path() / "scanner.crt").string()},
              {"private_key", (folder_.path() / "scanner.key").string()}}},
            {"state_folder", (folder_.path() / "state").string()},
            {"visits", {{"pool", 1}, {"queue", 1}, {"time_limit_seconds", 60}}},
            {"dns_servers", "127.0.0.1:1"},
            {"allow_loopback_targets", true},
        };
    }

    void startScanner(const nlohmann::json& configuration) {
        auto read = scanner::ScannerConfiguration::read(configuration);
        // Set on the configuration after it is read, not through the JSON; it is the key of the
        // test pages' CA, which is separate from the CA behind the scanner's own certificate.
        read.testTrustedKeySHA256 = publicKeySHA256(pagesAuthority_.certificatePEM());
        scanner::Scanner::Options options;
        // The lambda captures the fixture, so later changes to clockOffset_ reach a scanner that
        // is already running, and the scanner must not outlive the fixture.
        options.clock = [this] { return now(); };
        scanner_ = std::make_unique<scanner::Scanner>(std::move(read), options);
        scanner_->start();
    }
    void startScanner() { startScanner(configuration()); }

    std::chrono::system_clock::time_point now() const {
        return std::chrono::system_clock::now() + std::chrono::seconds(clockOffset_.load());
    }

    // A submission for the address under a fresh grant of this scanner's pins, valid now.
    ScannerSubmission submission(const std::string& url) const {
        ScannerSubmission s;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
        const auto& pins = scanner_->pins();
        // Filled by position: many neighbours are strings, so swapping two would still compile and
        // sign a wrong grant. The last of the three times is 120 seconds after the others; raising
        // clockOffset_ by 121 after this call puts now() beyond it.
        s.claims = {issuer,
                    origin(),
                    "deep_inspection:submit",
                    base64URLText(*FlightCheck::randomBytes(32)),
                    uuid(),
                    seconds,
                    seconds,
                    seconds + 120,
                    "deep_inspection.v1",
                    "eu-central",
                    pins.processorManifestVersion,
                    pins.processorManifestDigest,
                    pins.profileVersion,
                    pins.profileDigest,
                    reportKeyID,
                    3600,
                    base64URLText(s.proofKey.publicKey()),
                    base64URLText(s.reportKey.publicKey())};
        s.grant = *FlightCheckGrant::sign(s.claims, grantKeyID, grantKey_);
        s.idempotencyKey = uuid();
        s.targetURL = url;
        s.targetDigest = FlightCheck::targetDigest(url).value();
        return s;
    }
    // Call after editing s.claims; otherwise the body still sends the old grant while proof()
    // already uses the new claims.
    void resign(ScannerSubmission& s) const { s.grant = *FlightCheckGrant::sign(s.claims, grantKeyID, grantKey_); }

    static std::string uuid() {
        std::string bytes = *FlightCheck::randomBytes(16);
        // Sets the version 4 and variant bits of a random UUID: a byte 6 of 0xff becomes 0x4f, and
        // a byte 8 of 0xff becomes 0xbf. The dashes below give groups of 8-4-4-4-12 digits.
        bytes[6] = static_cast<char>((bytes[6] & 0x0f) | 0x40);
        bytes[8] = static_cast<char>((bytes[8] & 0x3f) | 0x80);
        static const char* digits = "0123456789abcdef";
        std::string text;
        for (std::size_t i = 0; i < 16; ++i) {
            if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
            text += digits[(static_cast<unsigned char>(bytes[i]) >> 4) & 0x0f];
            text += digits[static_cast<unsigned char>(bytes[i]) & 0x0f];
        }
        return text;
    }

    std::unique_ptr<httplib::SSLClient> client() const {
        auto https = std::make_unique<httplib::SSLClient>("127.0.0.1", port_);
        https->set_ca_cert_path(caFile_.c_str());
        https->enable_server_certificate_verification(true);
        https->set_read_timeout(std::chrono::seconds(30));
        return https;
    }

    // The proof headers of a request under a submission's grant; `change` may alter them.
    httplib::Headers proof(const ScannerSubmission& s, const std::string& method, const std::string& path,
                           const std::string& body) const {
        // The proof covers the method, path and body, so these must equal what is sent; to provoke
        // a mismatch, pass headers made for other values to the first send() overload.
        const FlightCheck::ProofRequest request{s.claims.jti, s.claims.audience, method, path, body};
        const auto made = FlightCheck::makeProof(request, now(), FlightCheck::randomBytes, s.proofKey);
        httplib::Headers headers;
        for (const auto& [name, value] : FlightCheck::proofHeaders(*made)) headers.emplace(name, value);
        return headers;
    }

    ScannerReply send(const std::string& method, const std::string& path, const std::string& body,
                      const httplib::Headers& headers) const {
        auto https = client();
        // Starts as a failure, so a method other than the three below sends nothing and yields
        // status 0.
        httplib::Result result{nullptr, httplib::Error::Unknown};
        if (method == "GET") result = https->Get(path, headers);
        else if (method == "POST") result = https->Post(path, headers, body, "application/json");
        else if (method == "DELETE") result = https->Delete(path, headers, body, "application/json");
        return result ? ScannerReply{result->status, result->body} : ScannerReply{};
    }
    ScannerReply send(const ScannerSubmission& s, const std::string& method, const std::string& path,
                      const std::string& body = {}) const {
        return send(method, path, body, proof(s, method, path, body));
    }
    ScannerReply admit(const ScannerSubmission& s) const { return send(s, "POST", "/v1/jobs", s.body()); }
    static std::string contractBody() { return R"({"contract":"deep_inspection.v1"})"; }

    // Polls the job's status until its run status is the one given or the time is up; answers
    // the last status reply.
    ScannerReply waitForRunStatus(const ScannerSubmission& s, const std::string& jobID,
                                  const std::function<bool(const std::string&)>& wanted,
                                  std::chrono::seconds limit = std::chrono::seconds(60)) const {
        // Measured on the steady clock, so moving clockOffset_ during the wait neither shortens
        // nor extends it.
        const auto until = std::chrono::steady_clock::now() + limit;
        ScannerReply reply;
        while (std::chrono::steady_clock::now() < until) {
            reply = send(s, "GET", "/v1/jobs/" + jobID);
            // Any status but 200 ends the wait at once, before the body is parsed. Each poll makes
            // a new proof at the current now().
            if (reply.status != 200 || wanted(reply.json().value("run_status", ""))) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // Running out of time looks the same as success from here, so callers must check the run
        // status themselves; with a limit of zero nothing is sent and the status is 0.
        return reply;
    }

    TemporaryFolder folder_;
    TestCertificateAuthority authority_;
    TestCertificateAuthority pagesAuthority_{"Glintwatch Test Pages CA"};
    FlightCheckCrypto::Ed25519PrivateKey reportKey_ = *FlightCheckCrypto::Ed25519PrivateKey::generate();
    FlightCheckCrypto::Ed25519PrivateKey grantKey_ = *FlightCheckCrypto::Ed25519PrivateKey::generate();
    std::filesystem::path caFile_;
    int port_ = 0;
    // Atomic because the scanner may read the clock from its own threads while the test changes
    // the offset.
    std::atomic<std::int64_t> clockOffset_{0};
    // Declared last so that it is destroyed first, before the clock offset, the keys and the
    // folder holding its files and state.
    std::unique_ptr<scanner::Scanner> scanner_;
};

}  // namespace gw::test
