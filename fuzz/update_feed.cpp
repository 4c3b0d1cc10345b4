// The update feed verifier, its feed reader and the version order.
// The first byte chooses what the rest is:
//   0: a feed, signed here with a fixed test key, so that the JSON checks are reached;
//   1: a signature file, checked against a fixed signed feed;
//   2: a public key text, used to verify a fixed signed feed;
//   3: a feed read without a signature, and two versions (split at the first line feed) compared.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/UpdateFeed.h"
#include "stores/ServerEndpoint.h"
#include "protocol/Base64.h"
#include "protocol/Ed25519.h"

namespace {

constexpr std::string_view site = "https://glintwatch.example";

struct Fixture {
    gw::Ed25519::SigningKey key = *gw::Ed25519::SigningKey::fromSeed(std::string(32, '\x11'));
    std::string publicKey = gw::Base64::encode(key.publicKey());
    std::string feed = R"({"version":"1.2.0","release_notes":"https://glintwatch.example/changelog#1.2.0"})";
    std::string signatureFile = gw::Base64::encode(*key.sign(feed)) + "\n";
};

const Fixture& fixture() {
    static const Fixture f;
    if (!gw::UpdateFeed::verify(f.feed, f.signatureFile, f.publicKey, site)) __builtin_trap();
    return f;
}

// What every accepted feed must satisfy.
void checkAccepted(const gw::UpdateFeed& feed) {
    if (!gw::UpdateFeed::isVersion(feed.version)) __builtin_trap();
    if (!gw::ServerEndpoint::sameOrigin(feed.releaseNotesURL, site)) __builtin_trap();
    if (feed.releaseNotesURL.size() > gw::UpdateFeed::maximumReleaseNotesBytes + 64) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const Fixture& f = fixture();
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0: {
        const std::string feed(rest);
        const auto signature = f.key.sign(feed);
        if (!signature) return 0;
        const auto verified = gw::UpdateFeed::verify(feed, gw::Base64::encode(*signature), f.publicKey, site);
        if (verified) checkAccepted(*verified);
        // Verification adds nothing to what the reader accepts.
        if (verified != gw::UpdateFeed::parse(feed, site) && !feed.empty() &&
            feed.size() <= gw::UpdateFeed::maximumFeedBytes) {
            __builtin_trap();
        }
        break;
    }
    case 1: {
        const auto verified = gw::UpdateFeed::verify(f.feed, rest, f.publicKey, site);
        if (verified) checkAccepted(*verified);
        break;
    }
    case 2: {
        const auto verified = gw::UpdateFeed::verify(f.feed, f.signatureFile, rest, site);
        // Only the fixture's own key vouches for the fixture's feed.
        if (verified && rest != f.publicKey) __builtin_trap();
        (void)gw::UpdateFeed::publicKey(rest);
        break;
    }
    default: {
        if (const auto parsed = gw::UpdateFeed::parse(rest, site)) checkAccepted(*parsed);
        const std::size_t newline = rest.find('\n');
        const std::string_view a = rest.substr(0, newline);
        const std::string_view b = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
        const auto ab = gw::UpdateFeed::compareVersions(a, b);
        const auto ba = gw::UpdateFeed::compareVersions(b, a);
        if (ab.has_value() != ba.has_value() || (ab && *ab != -*ba)) __builtin_trap();
        if (ab && (!gw::UpdateFeed::isVersion(a) || !gw::UpdateFeed::isVersion(b))) __builtin_trap();
        break;
    }
    }
    return 0;
}
