// The manifest verifier, the signature-file reader and the version, date and Base64 readers.
// The first byte chooses what the rest is:
//   0: a manifest, signed here with a fixed test key, so that the JSON checks are reached;
//   1: a signature file, checked against a fixed manifest;
//   2: a public key text, used to verify a fixed signed manifest;
//   3: a version, a date and a Base64 text, and a manifest whose signature is its first 64 bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/Base64.h"
#include "protocol/Ed25519.h"
#include "threatdata/ThreatData.h"

namespace {

struct Fixture {
    gw::Ed25519::SigningKey key = *gw::Ed25519::SigningKey::fromSeed(std::string(32, '\x11'));
    std::string publicKey = gw::Base64::encode(key.publicKey());
    std::string manifest =
        "{\"version\":\"1\",\"date\":\"2026-12-14T08:48:34Z\",\"key_id\":\"threat-1\",\"files\":{"
        "\"bad-domains.txt\":{\"sha256\":\"" + std::string(64, 'a') + "\",\"size\":1},"
        "\"brands.txt\":{\"sha256\":\"" + std::string(64, 'b') + "\",\"size\":2},"
        "\"public_suffix_list.dat\":{\"sha256\":\"" + std::string(64, 'c') + "\",\"size\":3},"
        "\"shorteners.txt\":{\"sha256\":\"" + std::string(64, 'd') + "\",\"size\":4}}}";
    std::string signature = *key.sign(manifest);
};

const Fixture& fixture() {
    static const Fixture f;
    if (!gw::ThreatData::verifyManifest(f.manifest, f.signature, f.publicKey)) __builtin_trap();
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const Fixture& f = fixture();
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] & 3) {
    case 0: {
        const auto signature = f.key.sign(rest);
        if (!signature) return 0;
        const auto manifest = gw::ThreatData::verifyManifest(rest, *signature, f.publicKey);
        if (manifest && (manifest->files.size() != 4 || manifest->version == 0)) __builtin_trap();
        break;
    }
    case 1:
        if (const auto signature = gw::ThreatData::decodeSignatureFile(rest)) {
            if (signature->size() != 64) __builtin_trap();
            gw::ThreatData::verifyManifest(f.manifest, *signature, f.publicKey);
        }
        break;
    case 2:
        if (const auto key = gw::Base64::decodeStrict(rest)) {
            gw::Ed25519::isAcceptablePublicKey(*key);
            if (gw::Base64::encode(*key) != rest) __builtin_trap();
        }
        gw::ThreatData::verifyManifest(f.manifest, f.signature, rest);
        break;
    default:
        gw::ThreatData::parseVersion(rest);
        if (const auto date = gw::ThreatData::parseManifestDate(rest)) {
            if (gw::ThreatData::formatManifestDate(*date) != rest) __builtin_trap();
        }
        if (rest.size() >= 64) gw::ThreatData::verifyManifest(rest.substr(64), rest.substr(0, 64), f.publicKey);
        break;
    }
    return 0;
}
