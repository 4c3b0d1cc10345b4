// The helper's digest request reader (what glintwatch-verify reads from its standard input) and
// the application's reader of its answer (what comes back from the helper's standard output).
// A request that reads is written back to exactly its bytes, and the answer the helper would give
// reads back as the same answer; the raw input is also read as an answer of every shape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/Ed25519.h"
#include "protocol/SHA256.h"
#include "stores/VerifyRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (const bool checksSignature : {false, true}) {
        for (const std::size_t pieces : {0, 1, 4, 8}) {
            if (const auto answer = gw::VerifyRequest::decodeAnswer(input, checksSignature, pieces)) {
                if (gw::VerifyRequest::encodeAnswer(*answer) != input) std::abort();
            }
        }
    }
    const auto request = gw::VerifyRequest::decode(input);
    if (!request) return 0;
    if (gw::VerifyRequest::encode(*request) != input) std::abort();
    gw::VerifyRequest::Answer answer;
    if (const auto& check = request->signature) {
        answer.valid = gw::Ed25519::isAcceptablePublicKey(check->publicKey) &&
                       gw::Ed25519::verify(check->publicKey, check->signature, check->message);
    }
    for (const std::string_view piece : request->pieces) answer.digests.push_back(gw::SHA256::hex(piece));
    const auto read = gw::VerifyRequest::decodeAnswer(gw::VerifyRequest::encodeAnswer(answer),
                                                      request->signature.has_value(), request->pieces.size());
    if (!read || read->valid != answer.valid || read->digests != answer.digests) std::abort();
    return 0;
}
