/*
 * Signs small JSON feeds with a fixed Ed25519 key and checks that UpdateFeed accepts the genuine
 * ones and refuses the rest. The helpers build the three texts that verify takes (feed, signature
 * file and public key), and the tests then spoil one of them at a time. The parse test leaves
 * signatures out, so that the rules for JSON, version and link are seen alone, and the last test
 * compares version texts directly. The tests share nothing but the signing key, which is created
 * on first use and not changed afterwards, so their order does not matter.
 */
#include "platform/UpdateFeed.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <string>

#include "protocol/Base64.h"
#include "protocol/Ed25519.h"

namespace gw {
namespace {

// The release notes must lie on this origin: rows below with another scheme, host or port are
// refused.
constexpr const char* site = "https://glintwatch.example";

// The fixed seed gives the same key pair in every run, and the static keeps it alive for the
// references handed out.
const Ed25519::SigningKey& signingKey() {
    static const auto key = Ed25519::SigningKey::fromSeed(std::string(32, '\x11'));
    return *key;
}
std::string publicKeyText() { return Base64::encode(signingKey().publicKey()); }
// The default key is the one publicKeyText belongs to; passing another key signs as a stranger.
// The newline at the end is relied on below, where tests cut it off by position.
std::string signatureFile(const std::string& feed, const Ed25519::SigningKey& key = signingKey()) {
    return Base64::encode(*key.sign(feed)) + "\n";
}
// The arguments go into the JSON as they are, without escaping, so a quote or backslash in them
// would change the structure of the feed.
std::string feedOf(const std::string& version, const std::string& notes) {
    return R"({"version":")" + version + R"(","release_notes":")" + notes + R"("})";
}

// OpenSSL's own verification, without our key screening.
bool rawOpenSSLVerifies(const std::string& key, const std::string& signature, const std::string& message) {
    // A key of the wrong length gives a null pointer here, which the check of pkey below turns
    // into false.
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                 reinterpret_cast<const unsigned char*>(key.data()), key.size());
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // Ed25519 hashes the message itself, so no digest is named and the message is verified in a
    // single call. The short circuit keeps a null key or context out of the OpenSSL calls.
    const bool ok = pkey && context && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, pkey) == 1 &&
                    EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(pkey);
    return ok;
}

TEST(UpdateFeed, VerifiesASignedFeed) {
    const std::string feed = feedOf("1.2.0", "https://glintwatch.example/changelog#1.2.0");
    const auto verified = UpdateFeed::verify(feed, signatureFile(feed), publicKeyText(), site);
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->version, "1.2.0");
    EXPECT_EQ(verified->releaseNotesURL, "https://glintwatch.example/changelog#1.2.0");
    // The signature file may be wrapped in white space; later feeds may add keys.
    const std::string wider = R"({"version":"2","release_notes":"https://glintwatch.example:443/changelog","minimum":"x"})";
    // Port 443 is the default for https, so a link that spells it out still lies on the site. The
    // unknown key "minimum" must not cause a refusal.
    EXPECT_TRUE(UpdateFeed::verify(wider, "  " + signatureFile(wider) + "\r\n", publicKeyText(), site));
}

TEST(UpdateFeed, RefusesWhatDoesNotVerify) {
    const std::string feed = feedOf("1.2.0", "https://glintwatch.example/changelog");
    const std::string good = signatureFile(feed);
    const auto otherKey = Ed25519::SigningKey::fromSeed(std::string(32, '\x22'));
    std::string tampered = feed;
    // The first match is the version field, so the feed now says 9.2.0. It is still well formed,
    // which leaves the signature as the only ground for refusal.
    tampered[tampered.find("1.2.0")] = '9';
    // The last character is the newline that signatureFile added; it is cut off so that only the
    // Base64 text reaches the strict decoder.
    std::string flipped = *Base64::decodeStrict(good.substr(0, good.size() - 1));
    // One changed bit keeps the length the same, so the refusal must come from the verification
    // and not from a size check.
    flipped[10] = static_cast<char>(flipped[10] ^ 1);
    struct Case {
        const char* name;
        std::string feed, signature, key;
    };
    // Each row departs from a good triple in one respect. For the strict Base64 row, 64 signature
    // bytes encode to 88 characters ending in "==", plus the newline; cutting 3 and adding "="
    // leaves one padding sign too few. The oversized file adds nothing but white space, and the
    // empty feed is correctly signed but is no JSON.
    const Case cases[] = {
        {"tampered feed", tampered, good, publicKeyText()},
        {"flipped signature bit", feed, Base64::encode(flipped), publicKeyText()},
        {"other signer", feed, signatureFile(feed, *otherKey), publicKeyText()},
        {"empty signature file", feed, "", publicKeyText()},
        {"signature not strict Base64", feed, good.substr(0, good.size() - 3) + "=\n", publicKeyText()},
        {"short signature", feed, Base64::encode(std::string(63, 'a')), publicKeyText()},
        {"oversized signature file", feed, good + std::string(300, ' '), publicKeyText()},
        {"key not Base64", feed, good, "not a key"},
        {"short key", feed, good, Base64::encode(std::string(31, 'k'))},
        {"non-canonical key", feed, good, Base64::encode(std::string("\xED") + std::string(30, '\xFF') + "\x7F")},
        {"empty feed", "", signatureFile(""), publicKeyText()},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(UpdateFeed::verify(c.feed, c.signature, c.key, site)) << c.name;
    }
    // The padding alone is as long as the limit, so the whole feed exceeds it although it is well
    // formed and correctly signed.
    const std::string big = R"({"version":"1.2.0","release_notes":"https://glintwatch.example/changelog","pad":")" +
                            std::string(UpdateFeed::maximumFeedBytes, 'p') + "\"}";
    EXPECT_FALSE(UpdateFeed::verify(big, signatureFile(big), publicKeyText(), site));
}

TEST(UpdateFeed, SmallOrderKeysCannotVouchForAFeed) {
    // Under the all-zero key (a point of order 4) an all-zero signature passes OpenSSL for many
    // messages; such a key is refused before any verification.
    const std::string zeroKey(32, '\0');
    const std::string zeroSignature(64, '\0');
    int forgedFeeds = 0;
    for (int i = 0; i < 32; ++i) {
        // The counter makes every feed a different message, so each pass is a separate try at the
        // raw verification.
        const std::string feed =
            R"({"version":"9.9.9","release_notes":"https://glintwatch.example/x","n":)" + std::to_string(i) + "}";
        if (!rawOpenSSLVerifies(zeroKey, zeroSignature, feed)) continue;
        ++forgedFeeds;
        EXPECT_FALSE(UpdateFeed::verify(feed, Base64::encode(zeroSignature), Base64::encode(zeroKey), site));
    }
    // Without this the loop would also pass if OpenSSL had accepted none of the 32 feeds, and
    // nothing would have been tested.
    EXPECT_GT(forgedFeeds, 0);
    EXPECT_FALSE(UpdateFeed::publicKey(Base64::encode(zeroKey)));
    EXPECT_FALSE(UpdateFeed::publicKey(Base64::encode(std::string("\x01") + std::string(31, '\0'))));  // identity
    // The counterpart to the refusals: a screen that turned down every key would fail here.
    EXPECT_TRUE(UpdateFeed::publicKey(publicKeyText()));
}

TEST(UpdateFeed, ParsesOnlyTheFeedShape) {
    struct Case {
        const char* name;
        std::string feed;
        bool accepted;
    };
    // The escaped row shows that the link is judged after JSON decoding, where "\/" is a plain
    // slash. The host in "notes elsewhere" begins with the site's own text, so comparing prefixes
    // would wrongly accept it.
    const Case cases[] = {
        {"plain", feedOf("1.2.0", "https://glintwatch.example/changelog"), true},
        {"escaped text", R"({"version":"1.2.0","release_notes":"https:\/\/glintwatch.example\/changelog"})", true},
        {"repeated key", R"({"version":"1.2.0","version":"9.0.0","release_notes":"https://glintwatch.example/"})", false},
        {"repeated key in a nested object", R"({"version":"1.2.0","release_notes":"https://glintwatch.example/","x":{"a":1,"a":2}})", false},
        {"missing version", R"({"release_notes":"https://glintwatch.example/"})", false},
        {"missing release notes", R"({"version":"1.2.0"})", false},
        {"number version", R"({"version":1.2,"release_notes":"https://glintwatch.example/"})", false},
        {"leading zero", feedOf("1.02", "https://glintwatch.example/"), false},
        {"prefixed version", feedOf("v1.2", "https://glintwatch.example/"), false},
        {"five parts", feedOf("1.2.3.4.5", "https://glintwatch.example/"), false},
        {"empty part", feedOf("1..2", "https://glintwatch.example/"), false},
        {"plain http notes", feedOf("1.2.0", "http://glintwatch.example/changelog"), false},
        {"notes elsewhere", feedOf("1.2.0", "https://glintwatch.example.evil/changelog"), false},
        {"notes on another port", feedOf("1.2.0", "https://glintwatch.example:8443/changelog"), false},
        {"notes with user", feedOf("1.2.0", "https://user@glintwatch.example/changelog"), false},
        {"notes not a link", feedOf("1.2.0", "javascript:alert(1)"), false},
        {"array", R"([{"version":"1.2.0","release_notes":"https://glintwatch.example/"}])", false},
        {"not JSON", "version=1.2.0", false},
        {"trailing garbage", feedOf("1.2.0", "https://glintwatch.example/") + "x", false},
        {"bad UTF-8", "{\"version\":\"1.2.0\",\"release_notes\":\"https://glintwatch.example/\",\"x\":\"\xFF\"}", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UpdateFeed::parse(c.feed, site).has_value(), c.accepted) << c.name;
    }
}

TEST(UpdateFeed, VersionOrder) {
    struct Case {
        const char* a;
        const char* b;
        // 1, 0 or -1 as a is newer than, equal to or older than b, and empty when either text is
        // not a valid version.
        std::optional<int> order;
    };
    // Parts compare as numbers, so 1.10.0 is above 1.9.9 although it sorts lower as text, and
    // missing parts count as 0, so 1.2 equals 1.2.0. Nine digits in a part are accepted and ten
    // are refused, as are a fifth part, a leading zero and a leading space.
    const Case cases[] = {
        {"1.2.0", "1.2.0", 0},      {"1.2", "1.2.0", 0},        {"1.2.1", "1.2.0", 1},
        {"1.10.0", "1.9.9", 1},     {"0.1.0", "0.2", -1},        {"2", "1.99.99.99", 1},
        {"999999999", "1", 1},      {"1.0.0.1", "1.0.0", 1},     {"0", "0.0.0.0", 0},
        {"1.2.0-beta", "1.2.0", {}}, {"", "1", {}},             {"1.2.3.4.5", "1", {}},
        {"1234567890", "1", {}},    {"01", "1", {}},             {" 1", "1", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UpdateFeed::compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    }
}

}  // namespace
}  // namespace gw
