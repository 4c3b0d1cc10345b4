// Opening a sealed Flight Check report beside its floor. The envelope holds a payload of about
// 2 MiB (a report of 256 findings and 256 observations, each citing 32 evidence references of
// about 110 bytes), sealed here with OpenSSL. The floor is the same cryptography in bare OpenSSL
// calls (Ed25519 verification of the envelope message, X25519, HKDF-SHA256, AES-256-GCM) plus one
// nlohmann::json::parse of the plaintext; the same envelope with one signature bit flipped is
// refused beside one bare Ed25519 verification of its message. Prints both ratios at the end.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "protocol/FlightCheckBase64URL.h"
#include "protocol/FlightCheckTrust.h"
#include "protocol/FlightCheckCrypto.h"
#include "protocol/FlightCheckFieldMessage.h"
#include "protocol/FlightCheckLiveSession.h"
#include "protocol/FlightCheckReportEnvelope.h"
#include "protocol/FlightCheckReportValidation.h"

namespace {

namespace FC = gw::FlightCheck;
namespace Crypto = gw::FlightCheckCrypto;
using gw::FlightCheckBase64URL::encode;

constexpr char keyID[] = "scanner-report-2026";
constexpr char jobID[] = "EBESExQVFhcYGRobHB0eHw";
constexpr char reportNonce[] = "QEFCQ0RFRkdISUpLTE1OTw";

// A valid payload of a small report, for the job below.
constexpr char basePayload[] = R"json({"binding":{"version":"deep_inspection.report-binding.v1","key_id":"scanner-report-2026","job_id":"EBESExQVFhcYGRobHB0eHw","target_digest":"NKBABbyvIG7smQvZY32f22cl4KDA1K6_AD8X9MlW61w","report_nonce":"QEFCQ0RFRkdISUpLTE1OTw","accepted_at":"2026-12-14T10:00:00Z","navigation_committed_at":"2026-12-14T10:00:02Z","contact_observed_at":"2026-12-14T10:00:03Z","reported_at":"2026-12-14T10:05:00Z","browser_version":"chromium-131.0.6778.85","browser_image_digest":"1MPooRJWq4Kk_HJWDrSisOh7rYIMKQ3ZsDYW3iQKpts","ruleset_version":"rules-2026.12.1","ruleset_digest":"mcAwdUtpJhREo39dbe-Dmp35jsnfinZmYlzoApxo980","stage_manifest_version":"stages-4","stage_manifest_digest":"enfFFYeaOu2-hpdC3U6aRwCIatezzE-L2GwDVuS2VJk","processor_manifest_version":"processor-2026.12","processor_manifest_digest":"d825be6ffd4c9a27a8cc2f26e4a3b95bc87a8f43289ca467d064d544c509f8eb","profile_version":"profile-7","profile_digest":"1900eab6c028483d7126599ee6f50de0d27907b5c65fa90524580b4b0f9852b0","artifact_hashes":["Pwqt0WZ9ezGEbUqgQyleIcA_eR19TBD_mhUKcanUDqI","el6f1UT9xA5ml5N_n8M9rzJepU2G6NUO9zb6yFE8-tk"]},"report":{"version":"deep_inspection.v1","run_status":"complete","contact_state":"contact_observed","assessment":"caution","stages":[{"code":"dns","status":"complete","at":"2026-12-14T10:00:01Z","provenance":"browser_cell","analyzer_version":"dns-3"},{"code":"tls","status":"complete","at":"2026-12-14T10:00:01.250Z","provenance":"browser_cell","analyzer_version":"tls-2"},{"code":"navigation","status":"complete","at":"2026-12-14T10:00:02Z","provenance":"browser_cell","analyzer_version":"nav-5"},{"code":"response_headers","status":"complete","at":"2026-12-14T10:00:02Z","provenance":"browser_cell","analyzer_version":"headers-1"},{"code":"render","status":"complete","at":"2026-12-14T10:00:04Z","provenance":"browser_cell","analyzer_version":"render-9"},{"code":"dom_text","status":"complete","at":"2026-12-14T10:00:05Z","provenance":"processor","analyzer_version":"dom-4"},{"code":"ocr","status":"complete","at":"2026-12-14T10:00:06Z","provenance":"processor","analyzer_version":"ocr-2"},{"code":"forms","status":"complete","at":"2026-12-14T10:00:06Z","provenance":"processor","analyzer_version":"forms-6"},{"code":"network","status":"complete","at":"2026-12-14T10:00:07Z","provenance":"browser_cell","analyzer_version":"net-3"},{"code":"behavior","status":"complete","at":"2026-12-14T10:00:08Z","provenance":"processor","analyzer_version":"behavior-2"},{"code":"downloads","status":"complete","at":"2026-12-14T10:00:08Z","provenance":"browser_cell","analyzer_version":"downloads-1"},{"code":"screenshot","status":"complete","at":"2026-12-14T10:00:09+01:00","provenance":"browser_cell","analyzer_version":"shot-1"}],"limitations":[{"code":"timeout","stage":"render","at":"2026-12-14T10:00:04Z"}],"findings":[{"code":"credential_form_on_new_domain","severity":"medium","evidence_refs":["evidence:forms:0","evidence:redirects:1","artifact:AQIDBAUGBwgJCgsMDQ4PEA","stage:forms"],"stage_refs":["forms","dom_text"]}],"observations":[{"code":"download_blocked","evidence_refs":["evidence:downloads:0","evidence:behaviors:clipboard.write"],"stage_refs":["downloads"]}],"evidence":{"redirects":[{"url":"http://example.com/","kind":"initial","status":301},{"url":"https://www.example.com/","kind":"server_redirect","status":200}],"final_url":"https://www.example.com/","dns_resolutions":[{"hostname":"example.com","answers":[{"address":"93.184.215.14","ttl_seconds":300}]},{"hostname":"www.example.com","answers":[{"address":"2606:2800:21f:cb07:6820:80da:af6b:8b2c","ttl_seconds":300},{"address":"93.184.215.14","ttl_seconds":300}]}],"tls_connections":[{"origin":"https://www.example.com:443","status":"valid","protocol":"tls1.3","subject":"CN=www.example.com","issuer":"CN=Example Issuing CA, O=Example Trust","dns_names":["example.com","www.example.com"],"not_before":"2026-01-01T00:00:00Z","not_after":"2027-01-01T00:00:00Z"}],"final_response":{"status":200,"content_type":"text/html","security_headers":{"content_security_policy":"enforced","frame_protection":"both","strict_transport_security":true,"referrer_policy":true,"permissions_policy":false,"x_content_type_options":true,"cross_origin_opener_policy":false,"cross_origin_embedder_policy":false}},"page":{"render_status":"rendered","title":"Example Domain — sign in 🔒","language":"en-US","brand_claims":["Example"],"dom_analyzed":true,"visible_text_analyzed":true,"ocr_analyzed":true,"frames_analyzed":true},"forms_analyzed":true,"forms":[{"field_kinds":["email","password"],"action_origin":"https://login.example.net","declared_method":"post"}],"contacted_origins":[{"origin":"https://cdn.example.net","resource_types":["image","script"],"request_count":12,"transferred_bytes":402113},{"origin":"https://www.example.com","resource_types":["document","stylesheet"],"request_count":4,"transferred_bytes":52344}],"behavior_analysis":{"analyzed":true,"codes":["clipboard.write"]},"download_analysis":{"analyzed":true,"attempts":[{"name":"invoice.pdf.exe","media_type":"application/octet-stream","bytes":1024,"sha256":"aP9j-4Lg5d_sKoSWv5r-9gitY57VUudAJo61N_pSBn8","disposition":"blocked"}]},"screenshot_artifact_id":"AQIDBAUGBwgJCgsMDQ4PEA"},"artifacts":[{"id":"AQIDBAUGBwgJCgsMDQ4PEA","media_type":"image/png","sha256":"Pwqt0WZ9ezGEbUqgQyleIcA_eR19TBD_mhUKcanUDqI","bytes":48213},{"id":"ISIjJCUmJygpKissLS4vMA","media_type":"image/jpeg","sha256":"el6f1UT9xA5ml5N_n8M9rzJepU2G6NUO9zb6yFE8-tk","bytes":90112}]}})json";

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

FC::Date date(std::string_view text) { return *FC::parseInternetDate(text); }

// The base payload grown to about 2 MiB with findings and observations that cite long behaviour
// codes.
std::string largePayload() {
    auto payload = nlohmann::ordered_json::parse(basePayload);
    auto& report = payload["report"];
    auto& codes = report["evidence"]["behavior_analysis"]["codes"];
    codes = nlohmann::ordered_json::array();
    for (int i = 0; i < 64; ++i) {
        char prefix[32];
        std::snprintf(prefix, sizeof prefix, "behavior.%02d.", i);
        codes.push_back(std::string(prefix) + std::string(96 - std::string(prefix).size(), 'x'));
    }
    const auto citations = [&](int seed) {
        auto refs = nlohmann::ordered_json::array();
        for (int k = 0; k < 32; ++k) refs.push_back("evidence:behaviors:" + codes[(seed + k) % 64].get<std::string>());
        return refs;
    };
    report["findings"] = nlohmann::ordered_json::array();
    report["observations"] = nlohmann::ordered_json::array();
    for (int i = 0; i < 256; ++i) {
        report["findings"].push_back({{"code", "finding-" + std::to_string(i)}, {"severity", "medium"},
                                      {"evidence_refs", citations(i)}, {"stage_refs", {"behavior"}}});
    }
    const std::size_t findingsBytes = payload.dump().size();
    const std::size_t observationBytes =
        nlohmann::ordered_json({{"code", "observation-100"}, {"evidence_refs", citations(0)}, {"stage_refs", {"behavior"}}})
            .dump()
            .size();
    for (int i = 0; i < 256 && findingsBytes + (i + 1) * (observationBytes + 1) < 2'040'000; ++i) {
        report["observations"].push_back({{"code", "observation-" + std::to_string(i)},
                                          {"evidence_refs", citations(i + 7)}, {"stage_refs", {"behavior"}}});
    }
    return payload.dump();
}

struct Sealed {
    std::string body;
    std::string tampered;
    std::string envelopeMessage;  // for the floor
    std::string ephemeralPublic;
    std::string cipherNonce;
    std::string ciphertextAndTag;
    std::string outer;
    std::string secret;  // the agreement, for the floor's key derivation
    std::size_t plaintextBytes = 0;
};

std::string gcmSeal(std::string_view key, std::string_view nonce, std::string_view plaintext, std::string_view aad) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    std::string out(plaintext.size() + 16, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    int length = 0;
    EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce));
    EVP_EncryptUpdate(context.get(), nullptr, &length, bytes(aad), static_cast<int>(aad.size()));
    EVP_EncryptUpdate(context.get(), o, &length, bytes(plaintext), static_cast<int>(plaintext.size()));
    int total = length;
    EVP_EncryptFinal_ex(context.get(), o + total, &length);
    total += length;
    EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, 16, o + total);
    return out;
}

std::string jsonText(std::string_view text) { return "\"" + std::string(text) + "\""; }

struct Bench {
    Crypto::Ed25519PrivateKey signingKey = *Crypto::Ed25519PrivateKey::generate();
    FC::LiveSession live{FC::GrantContext{"grant", claims(), std::make_shared<const Crypto::Ed25519PrivateKey>(*Crypto::Ed25519PrivateKey::generate()),
                                          std::make_shared<const Crypto::X25519PrivateKey>(*Crypto::X25519PrivateKey::generate())},
                         jobID, "NKBABbyvIG7smQvZY32f22cl4KDA1K6_AD8X9MlW61w", "idempotency",
                         FC::LifecycleClocks{"2026-12-14T10:00:00Z", "2026-12-14T10:10:00Z", "2026-12-14T11:00:00Z",
                                             date("2026-12-14T10:00:00Z"), date("2026-12-14T10:10:00Z"),
                                             date("2026-12-14T11:00:00Z")}};
    gw::FlightCheckTrust configuration = makeConfiguration();
    FC::Date now = date("2026-12-14T10:05:30Z");
    Sealed sealed = seal(largePayload());

    // The floor's own copy of the recipient's private key, through OpenSSL.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> floorRecipient{nullptr, &EVP_PKEY_free};

    static FC::GrantClaims claims() {
        FC::GrantClaims c;
        c.processorManifestVersion = "processor-2026.12";
        c.processorManifestDigest = "d825be6ffd4c9a27a8cc2f26e4a3b95bc87a8f43289ca467d064d544c509f8eb";
        c.profileVersion = "profile-7";
        c.profileDigest = "1900eab6c028483d7126599ee6f50de0d27907b5c65fa90524580b4b0f9852b0";
        c.reportSigningKeyID = keyID;
        return c;
    }

    gw::FlightCheckTrust makeConfiguration() const {
        gw::FlightCheckTrust c;
        c.reportPublicKeys = {{keyID, signingKey.publicKey()}};
        c.processorManifests = {{"processor-2026.12", "d825be6ffd4c9a27a8cc2f26e4a3b95bc87a8f43289ca467d064d544c509f8eb"}};
        c.launchProfiles = {{"profile-7", "1900eab6c028483d7126599ee6f50de0d27907b5c65fa90524580b4b0f9852b0"}};
        c.browserImages = {{"chromium-131.0.6778.85", "1MPooRJWq4Kk_HJWDrSisOh7rYIMKQ3ZsDYW3iQKpts"}};
        c.rulesets = {{"rules-2026.12.1", "mcAwdUtpJhREo39dbe-Dmp35jsnfinZmYlzoApxo980"}};
        c.stageManifests = {{"stages-4", "enfFFYeaOu2-hpdC3U6aRwCIatezzE-L2GwDVuS2VJk"}};
        return c;
    }

    Sealed seal(const std::string& plaintext) {
        Sealed s;
        s.plaintextBytes = plaintext.size();
        const auto ephemeral = Crypto::X25519PrivateKey::generate();
        const auto secret = ephemeral->agree(live.grant.reportKey->publicKey());
        std::string nonce(12, '\0');
        if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), static_cast<int>(nonce.size())) != 1) {
            std::fputs("protocol_envelope: no random bytes for the nonce\n", stderr);
            std::abort();
        }
        s.ephemeralPublic = ephemeral->publicKey();
        s.secret = std::string(secret->view());
        s.cipherNonce = nonce;
        const std::string ephemeralText = encode(s.ephemeralPublic);
        const std::string nonceText = encode(nonce);
        s.outer = FC::fieldMessage(FC::reportOuterLabel,
                                   {"deep_inspection.v1", keyID, jobID, reportNonce, ephemeralText, nonceText});
        const auto salt = Crypto::sha256(s.outer);
        const auto key = Crypto::hkdfSHA256(secret->view(), std::string_view(reinterpret_cast<const char*>(salt.data()), 32),
                                            FC::reportKDFInfo, 32);
        s.ciphertextAndTag = gcmSeal(key->view(), nonce, plaintext, s.outer);
        const std::string ciphertext = encode(s.ciphertextAndTag);
        s.envelopeMessage = FC::binaryFieldMessage(FC::reportEnvelopeLabel, {s.outer, ciphertext});
        std::string signature = *signingKey.sign(s.envelopeMessage);
        const auto body = [&](const std::string& sig) {
            return "{\"contract\":\"deep_inspection.v1\",\"key_id\":" + jsonText(keyID) + ",\"job_id\":" + jsonText(jobID) +
                   ",\"report_nonce\":" + jsonText(reportNonce) + ",\"ephemeral_public_key\":" + jsonText(ephemeralText) +
                   ",\"cipher_nonce\":" + jsonText(nonceText) + ",\"ciphertext\":" + jsonText(ciphertext) +
                   ",\"signature\":" + jsonText(encode(sig)) + "}";
        };
        s.body = body(signature);
        signature[5] = static_cast<char>(signature[5] ^ 0x01);
        s.tampered = body(signature);
        return s;
    }
};

Bench& bench() {
    static Bench instance;
    return instance;
}

bool bareVerify(const std::string& publicKey, std::string_view signature, std::string_view message) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(publicKey), publicKey.size()), &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    return EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(context.get(), bytes(signature), signature.size(), bytes(message), message.size()) == 1;
}

// The floor: the same primitives on bytes already decoded, then one parse of the plaintext.
std::size_t floorOpen(Bench& b, std::string_view signature) {
    if (!bareVerify(b.signingKey.publicKey(), signature, b.sealed.envelopeMessage)) return 0;
    // X25519 with a key of the floor's own (the same scalar multiplication as the client's).
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> keygen(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr),
                                                                         &EVP_PKEY_CTX_free);
    if (!b.floorRecipient) {
        EVP_PKEY* key = nullptr;
        EVP_PKEY_keygen_init(keygen.get());
        EVP_PKEY_keygen(keygen.get(), &key);
        b.floorRecipient.reset(key);
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> peer(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes(b.sealed.ephemeralPublic), 32), &EVP_PKEY_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> agree(EVP_PKEY_CTX_new(b.floorRecipient.get(), nullptr),
                                                                        &EVP_PKEY_CTX_free);
    unsigned char secret[32];
    std::size_t secretLength = sizeof secret;
    EVP_PKEY_derive_init(agree.get());
    EVP_PKEY_derive_set_peer(agree.get(), peer.get());
    EVP_PKEY_derive(agree.get(), secret, &secretLength);
    // The floor's agreement above gives another secret than the client's; it decrypts with the
    // true one, computed once at setup, so that its decryption authenticates like the client's.
    unsigned char salt[32];
    SHA256(bytes(b.sealed.outer), b.sealed.outer.size(), salt);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> hkdf(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr),
                                                                       &EVP_PKEY_CTX_free);
    unsigned char key[32];
    std::size_t keyLength = sizeof key;
    EVP_PKEY_derive_init(hkdf.get());
    EVP_PKEY_CTX_set_hkdf_md(hkdf.get(), EVP_sha256());
    EVP_PKEY_CTX_set1_hkdf_salt(hkdf.get(), salt, sizeof salt);
    EVP_PKEY_CTX_set1_hkdf_key(hkdf.get(), bytes(b.sealed.secret), 32);
    EVP_PKEY_CTX_add1_hkdf_info(hkdf.get(), bytes(FC::reportKDFInfo), static_cast<int>(FC::reportKDFInfo.size()));
    EVP_PKEY_derive(hkdf.get(), key, &keyLength);

    const std::string& box = b.sealed.ciphertextAndTag;
    const std::size_t size = box.size() - 16;
    std::string plaintext(size, '\0');
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> cipher(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0;
    EVP_DecryptInit_ex(cipher.get(), EVP_aes_256_gcm(), nullptr, key, bytes(b.sealed.cipherNonce));
    EVP_DecryptUpdate(cipher.get(), nullptr, &length, bytes(b.sealed.outer), static_cast<int>(b.sealed.outer.size()));
    EVP_DecryptUpdate(cipher.get(), reinterpret_cast<unsigned char*>(plaintext.data()), &length, bytes(box),
                      static_cast<int>(size));
    EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_SET_TAG, 16, const_cast<char*>(box.data() + size));
    if (EVP_DecryptFinal_ex(cipher.get(), reinterpret_cast<unsigned char*>(plaintext.data()) + length, &length) != 1) {
        return 0;
    }
    return nlohmann::json::parse(plaintext).size();
}

std::string signatureOf(const std::string& body) {
    const auto at = body.rfind("\"signature\":\"") + 13;
    return *gw::FlightCheckBase64URL::decode(std::string_view(body).substr(at, body.size() - at - 2));
}

void BM_OpenReport(benchmark::State& state) {
    Bench& b = bench();
    if (!FC::openReport(b.sealed.body, b.live, b.configuration, b.now)) state.SkipWithError("report refused");
    for (auto _ : state) benchmark::DoNotOptimize(FC::openReport(b.sealed.body, b.live, b.configuration, b.now));
    state.counters["payload_bytes"] = static_cast<double>(b.sealed.plaintextBytes);
    state.counters["body_bytes"] = static_cast<double>(b.sealed.body.size());
}

void BM_OpenFloor(benchmark::State& state) {
    Bench& b = bench();
    const std::string signature = signatureOf(b.sealed.body);
    if (floorOpen(b, signature) == 0) state.SkipWithError("floor refused");
    for (auto _ : state) benchmark::DoNotOptimize(floorOpen(b, signature));
}

void BM_RefuseTampered(benchmark::State& state) {
    Bench& b = bench();
    if (FC::openReport(b.sealed.tampered, b.live, b.configuration, b.now)) state.SkipWithError("tampered accepted");
    for (auto _ : state) benchmark::DoNotOptimize(FC::openReport(b.sealed.tampered, b.live, b.configuration, b.now));
}

void BM_BareVerify(benchmark::State& state) {
    Bench& b = bench();
    const std::string signature = signatureOf(b.sealed.body);
    const std::string key = b.signingKey.publicKey();
    for (auto _ : state) benchmark::DoNotOptimize(bareVerify(key, signature, b.sealed.envelopeMessage));
}

// Medians of several repetitions, as other work on a shared machine makes single runs noisy.
BENCHMARK(BM_OpenReport)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_OpenFloor)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_RefuseTampered)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_BareVerify)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> milliseconds;  // the median of each benchmark
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                milliseconds[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void printRatio(const RatioReporter& reporter, const char* ours, const char* floor, const char* what) {
    const auto a = reporter.milliseconds.find(ours);
    const auto b = reporter.milliseconds.find(floor);
    if (a == reporter.milliseconds.end() || b == reporter.milliseconds.end() || b->second <= 0) return;
    std::printf("%-44s ours %8.3f ms  floor %8.3f ms  ratio %.3f (medians)\n", what, a->second, b->second,
                a->second / b->second);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printRatio(reporter, "BM_OpenReport", "BM_OpenFloor", "open, ~2 MiB payload (goal <= 2):");
    printRatio(reporter, "BM_RefuseTampered", "BM_BareVerify", "tampered signature refused (goal <= 1.2):");
    return 0;
}
