// Sealing a 1 MiB Flight Check report the scanner's way (sealReport: a fresh ephemeral X25519 key
// and agreement, HKDF-SHA256, AES-256-GCM, base64url of the ciphertext, the Ed25519 signature of
// the envelope message, the envelope's JSON text) beside its floor: the same steps as bare
// OpenSSL calls on the same bytes, with the field messages and the JSON text put together by hand.
// Prints the ratio at the end; the goal is at most 2.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "protocol/FlightCheckCrypto.h"
#include "protocol/FlightCheckRequestProof.h"
#include "protocol/FlightCheckReportEnvelope.h"

namespace {

namespace FC = gw::FlightCheck;
namespace Crypto = gw::FlightCheckCrypto;

constexpr char keyID[] = "scanner-report-2026";
constexpr char jobID[] = "EBESExQVFhcYGRobHB0eHw";
constexpr char reportNonce[] = "QEFCQ0RFRkdISUpLTE1OTw";
// The payload is exactly 1,048,576 bytes for both benchmarks, so their times and byte rates can be
// compared directly.
constexpr std::size_t payloadBytes = 1 << 20;

// Only a cast: nothing is copied, so the text behind the view must outlive every use of the
// pointer.
const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// Everything both benchmarks share. Members initialise in declaration order and the constructor
// body runs last, which is why signingKey is ready when its seed is read there.
struct Setup {
    Crypto::Ed25519PrivateKey signingKey = *Crypto::Ed25519PrivateKey::generate();
    Crypto::X25519PrivateKey recipient = *Crypto::X25519PrivateKey::generate();
    std::string payload = [] {
        // Report-like JSON text: what is sealed is bytes, but these are the bytes a report is.
        std::string text = "{\"binding\":{},\"report\":{\"findings\":[";
        // The loop stops at the first size of at least payloadBytes - 64. The last entries are 61
        // bytes long (56 fixed plus a five-digit number), so the text ends at payloadBytes - 4 or
        // shorter, leaving room for the two closing braces.
        for (int i = 0; text.size() < payloadBytes - 64; ++i)
            text += "{\"code\":\"finding-" + std::to_string(i) + "\",\"severity\":\"low\",\"evidence_refs\":[]},";
        // Overwrites the comma after the last entry, which closes the array without adding a byte.
        text.back() = ']';
        text += "}}";
        // Pads with spaces, which JSON permits after the value. Longer entries or a smaller margin
        // in the loop could make this cut off the closing braces instead.
        text.resize(payloadBytes, ' ');
        return text;
    }();
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> floorSigningKey{nullptr, &EVP_PKEY_free};

    Setup() {
        const auto seed = signingKey.seed();
        // Rebuilds the scanner's signing key from its seed as a bare OpenSSL key, so both sides
        // sign with the same key. OpenSSL copies the seed bytes, so the local seed may go
        // afterwards.
        floorSigningKey.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(seed->view()), seed->size()));
    }
};

// Built on the first call. Both benchmarks call this before their timed loop, so key generation
// and payload building stay out of the measurements.
Setup& setup() {
    static Setup instance;
    return instance;
}

// Writes the length as eight big-endian bytes, then the field. An 18-byte field starts with seven
// zero bytes and 0x12. The prefix keeps field boundaries unambiguous: "ab", "c" and "a", "bc" give
// different messages.
void appendField(std::string& message, std::string_view field) {
    const std::uint64_t size = field.size();
    for (int shift = 56; shift >= 0; shift -= 8) message += static_cast<char>((size >> shift) & 0xff);
    message += field;
}

std::string base64URL(std::string_view data) {
    // Four characters for every started group of three bytes, plus one for the terminating zero
    // that EVP_EncodeBlock writes. For 32 bytes that is 45; the resize leaves 44, and dropping one
    // '=' gives 43.
    std::string text(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes(data), static_cast<int>(data.size()));
    text.resize(static_cast<std::size_t>(length));
    for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

// The floor: every step of sealing as bare OpenSSL calls.
std::string floorSeal(Setup& s) {
    // Ephemeral X25519 key and agreement with the recipient.
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> keygen(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr),
                                                                         &EVP_PKEY_CTX_free);
    // EVP_PKEY_keygen allocates the key into this pointer, and the unique_ptr below takes
    // ownership. It happens on every call, so its cost counts in each iteration.
    EVP_PKEY* ephemeralKey = nullptr;
    EVP_PKEY_keygen_init(keygen.get());
    EVP_PKEY_keygen(keygen.get(), &ephemeralKey);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> ephemeral(ephemeralKey, &EVP_PKEY_free);
    const std::string recipientPublic = s.recipient.publicKey();
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> peer(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes(recipientPublic), recipientPublic.size()), &EVP_PKEY_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> derive(EVP_PKEY_CTX_new(ephemeral.get(), nullptr),
                                                                         &EVP_PKEY_CTX_free);
    unsigned char secret[32];
    // In and out: the buffer's capacity going in, the number of bytes written coming back. HKDF
    // later reads that many.
    std::size_t secretLength = sizeof secret;
    EVP_PKEY_derive_init(derive.get());
    EVP_PKEY_derive_set_peer(derive.get(), peer.get());
    EVP_PKEY_derive(derive.get(), secret, &secretLength);
    std::string ephemeralPublic(32, '\0');
    std::size_t publicLength = 32;
    EVP_PKEY_get_raw_public_key(ephemeral.get(), reinterpret_cast<unsigned char*>(ephemeralPublic.data()), &publicLength);
    // Twelve bytes is the default GCM nonce length, so the cipher needs no call to set another.
    unsigned char nonce[12];
    if (RAND_bytes(nonce, sizeof nonce) != 1) {
        std::fputs("protocol_seal: no random bytes for the nonce\n", stderr);
        std::abort();
    }

    // The outer message, its digest as the salt, HKDF-SHA256.
    const std::string ephemeralText = base64URL(ephemeralPublic);
    const std::string nonceText = base64URL(std::string_view(reinterpret_cast<const char*>(nonce), sizeof nonce));
    // The text has 31 characters; the count of 32 takes in its terminating zero, which is part of
    // the message. The same holds for the 35 of the envelope label below.
    std::string outer("deep_inspection.report-outer.v1", 32);
    // The order is part of the message, and the key and nonce go in as base64url text, not raw
    // bytes. With these constants the outer message comes to 220 bytes.
    for (std::string_view field : {std::string_view("deep_inspection.v1"), std::string_view(keyID), std::string_view(jobID),
                                   std::string_view(reportNonce), std::string_view(ephemeralText), std::string_view(nonceText)})
        appendField(outer, field);
    unsigned char salt[32];
    // Since the salt is this digest, a change to any outer field also changes the derived AES key.
    SHA256(bytes(outer), outer.size(), salt);
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), &EVP_KDF_free);
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> kdfContext(EVP_KDF_CTX_new(kdf.get()), &EVP_KDF_CTX_free);
    // Unlike the two message labels, this one is passed without its terminating zero (sizeof info
    // - 1).
    static const char info[] = "deep_inspection.report-aead.v1";
    // The array holds pointers, not copies, so secret and salt must stay intact until
    // EVP_KDF_derive has run.
    OSSL_PARAM parameters[] = {
        OSSL_PARAM_construct_utf8_string("digest", const_cast<char*>("SHA256"), 0),
        OSSL_PARAM_construct_octet_string("key", secret, secretLength),
        OSSL_PARAM_construct_octet_string("salt", salt, sizeof salt),
        OSSL_PARAM_construct_octet_string("info", const_cast<char*>(info), sizeof info - 1),
        OSSL_PARAM_construct_end(),
    };
    unsigned char key[32];
    EVP_KDF_derive(kdfContext.get(), key, sizeof key, parameters);

    // AES-256-GCM with the outer message as additional data.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> cipher(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    // GCM ciphertext is as long as its plaintext; the extra 16 bytes hold the tag.
    std::string sealed(s.payload.size() + 16, '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    int length = 0;
    EVP_EncryptInit_ex(cipher.get(), EVP_aes_256_gcm(), nullptr, key, nonce);
    // A null output marks the input as additional data, which must go in before any payload. The
    // length it reports is overwritten by the next call and never counted in total.
    EVP_EncryptUpdate(cipher.get(), nullptr, &length, bytes(outer), static_cast<int>(outer.size()));
    EVP_EncryptUpdate(cipher.get(), out, &length, bytes(s.payload), static_cast<int>(s.payload.size()));
    int total = length;
    EVP_EncryptFinal_ex(cipher.get(), out + total, &length);
    total += length;
    // The tag exists only after EVP_EncryptFinal_ex. GCM adds no bytes there, so total still
    // equals the payload size and the tag fills the last 16 bytes.
    EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_GET_TAG, 16, out + total);
    // The secret and key are wiped once nothing here reads them again. OPENSSL_cleanse is used
    // because a plain memset before the buffers die could be optimised away.
    OPENSSL_cleanse(secret, sizeof secret);
    OPENSSL_cleanse(key, sizeof key);

    // The envelope message signed with Ed25519, and the envelope's text.
    const std::string ciphertext = base64URL(sealed);
    std::string message("deep_inspection.report-envelope.v1", 35);
    // The whole outer message is nested as one length-prefixed field, so the signature covers its
    // fields as well as the ciphertext and tag.
    appendField(message, outer);
    appendField(message, ciphertext);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> signing(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::string signature(64, '\0');
    std::size_t signatureLength = signature.size();
    // Ed25519 takes no separate digest, hence the null type, and signs in one EVP_DigestSign call
    // over the complete message.
    EVP_DigestSignInit(signing.get(), nullptr, nullptr, nullptr, s.floorSigningKey.get());
    EVP_DigestSign(signing.get(), reinterpret_cast<unsigned char*>(signature.data()), &signatureLength, bytes(message),
                   message.size());
    // Joined without escaping, which works because the values are plain constants and base64url
    // text, with no quotes or backslashes.
    return std::string("{\"contract\":\"deep_inspection.v1\",\"key_id\":\"") + keyID + "\",\"job_id\":\"" + jobID +
           "\",\"report_nonce\":\"" + reportNonce + "\",\"ephemeral_public_key\":\"" + ephemeralText +
           "\",\"cipher_nonce\":\"" + nonceText + "\",\"ciphertext\":\"" + ciphertext + "\",\"signature\":\"" +
           base64URL(signature) + "\"}";
}

void BM_SealReport(benchmark::State& state) {
    Setup& s = setup();
    // Made once outside the loop, so reading the recipient's public key is not timed here.
    const FC::ReportSeal seal{keyID, jobID, reportNonce, s.recipient.publicKey()};
    for (auto _ : state) {
        auto envelope = FC::sealReport(s.payload, seal, s.signingKey, FC::randomBytes);
        if (!envelope) state.SkipWithError("not sealed");
        benchmark::DoNotOptimize(envelope);
    }
    // Counts payload bytes, not the longer envelope text, so the rate is comparable with the
    // floor's.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.payload.size()));
}

void BM_SealFloor(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        auto envelope = floorSeal(s);
        benchmark::DoNotOptimize(envelope);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.payload.size()));
}

// The repetitions are what produce a "median" aggregate; without them MedianReporter would collect
// nothing and main would print no ratio.
BENCHMARK(BM_SealReport)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_SealFloor)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

// The medians of each benchmark, wall and processor time: on a loaded machine the processor time
// is the fairer of the two.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    // Wall time first, processor time second, both in the benchmark's own unit, here milliseconds,
    // so main prints them unconverted.
    std::map<std::string, std::pair<double, double>> medians;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[run.run_name.function_name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
        }
        // Passes the runs on so that the usual console table still appears.
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto ours = reporter.medians.find("BM_SealReport");
    const auto floor = reporter.medians.find("BM_SealFloor");
    // A filter on the command line can leave either benchmark out; the summary is then skipped.
    // The checks for positive floor times guard the divisions.
    if (ours != reporter.medians.end() && floor != reporter.medians.end() && floor->second.first > 0 && floor->second.second > 0)
        std::printf("seal, 1 MiB payload (goal <= 2): wall %.1f / %.1f ms, ratio %.2f; processor %.1f / %.1f ms, ratio %.2f\n",
                    ours->second.first, floor->second.first, ours->second.first / floor->second.first, ours->second.second,
                    floor->second.second, ours->second.second / floor->second.second);
    // The goal is only printed: a ratio above 2 does not change the exit status.
    return 0;
}
