/*
 * Checks which web addresses get a target digest and that the digest is computed over the address
 * exactly as typed. A table pairs each address with either acceptance or the expected failure; for
 * accepted ones the result is compared with a digest built separately through the OpenSSL helpers.
 * The rules are about spelling: an address that a lenient parser would normalise is refused, not
 * rewritten. A last test shows that differences a browser would ignore still lead to different
 * digests.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "protocol/FlightCheckTargetDigest.h"
#include "tests/protocol/OpenSSLReference.h"

namespace gw {
namespace {

using FlightCheck::Failure;

// The digest worked out by hand: the label and its zero byte, the eight length bytes, the address.
std::string referenceDigest(const std::string& address) {
    // The label separates this hash from others made over the same address. The zero byte has to
    // be added as a char, because the literal's own terminator isn't copied into the string.
    const std::string message = std::string("deep_inspection.target.v1") + '\0' + test::lengthPrefix(address.size()) + address;
    return test::referenceBase64URL(test::referenceSHA256(message));
}

// The expected failure is stored by kind, so an address refused for the wrong reason fails its
// test as well.
struct AddressCase {
    std::string address;
    std::optional<Failure> failure;  // nothing: accepted
};

// Cuts the printed address at 120 bytes, since the table holds addresses of more than 16000.
void PrintTo(const AddressCase& c, std::ostream* out) { *out << c.address.substr(0, 120); }

class TargetDigestRules : public ::testing::TestWithParam<AddressCase> {};

TEST_P(TargetDigestRules, AcceptsOrRefusesTheAddress) {
    const auto& c = GetParam();
    const auto digest = FlightCheck::targetDigest(c.address);
    if (!c.failure) {
        ASSERT_TRUE(digest) << c.address;
        EXPECT_EQ(*digest, referenceDigest(c.address));
        // SHA-256 gives 32 bytes, or 256 bits; at 6 bits a character that takes 43 characters
        // without padding.
        EXPECT_EQ(digest->size(), 43u);
    } else {
        ASSERT_FALSE(digest) << c.address;
        EXPECT_EQ(digest.failure(), *c.failure) << c.address;
    }
}

// DNS permits at most 63 bytes in a label, so this one just fits and the next is one too long.
// Both must stand before the constants built from them, as globals in a file are initialised in
// order.
const std::string label63(63, 'a');
const std::string label64(64, 'a');
// Three labels of 63 bytes and one of 61, with dots: 253 bytes; one more letter makes 254.
const std::string host253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'a');
// The last label grows from 61 to 62 bytes and is still permitted, so only the total length can
// cause the refusal.
const std::string host254 = host253 + "a";
const std::string longPath = "https://example.com/" + std::string(16384 - 20, 'p');

constexpr auto invalid = Failure::invalidURL;
constexpr auto userInfo = Failure::userInfoNotAllowed;

// Numeric hosts that some parsers read as an IPv4 address are refused: 3232235777 and 0xC0A80101
// both mean 192.168.1.1. Ports are compared as text, so "0443" fails though its value is 443. In
// "2001:db8:0:0:1::1" the shortening stands at the second of two equal zero runs, while inet_ntop
// shortens the first. The address with a backslash before "@" must give invalidURL and not the
// user information failure. Tests are named by index because addresses contain characters a test
// name can't hold, so inserting a row renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    TargetDigest, TargetDigestRules,
    ::testing::Values(
        // User information, even empty, is its own refusal.
        AddressCase{"https://user@example.com/", userInfo}, AddressCase{"https://user:pw@example.com/", userInfo},
        AddressCase{"https://:pw@example.com/", userInfo}, AddressCase{"https://@example.com/", userInfo},
        // Ports: exactly "80" or "443", whatever the scheme.
        AddressCase{"https://example.com:443/", std::nullopt}, AddressCase{"http://example.com:443/", std::nullopt},
        AddressCase{"https://example.com:80/", std::nullopt}, AddressCase{"https://example.com:8080/", invalid},
        AddressCase{"https://example.com:/", invalid}, AddressCase{"https://example.com:0443/", invalid},
        AddressCase{"https://example.com:080/", invalid}, AddressCase{"http://[::1]:80/", std::nullopt},
        AddressCase{"http://[::1]:8080/", invalid}, AddressCase{"http://[::1]x/", invalid},
        // DNS hosts, as typed.
        AddressCase{"https://example.com", std::nullopt}, AddressCase{"https://Example.COM/a?b#c", std::nullopt},
        AddressCase{"https://example.com./", invalid}, AddressCase{"https://.example.com/", invalid},
        AddressCase{"https://a..example.com/", invalid}, AddressCase{"https://" + label63 + ".com/", std::nullopt},
        AddressCase{"https://" + label64 + ".com/", invalid}, AddressCase{"https://-a.com/", invalid},
        AddressCase{"https://a-.com/", invalid}, AddressCase{"https://a_b.com/", invalid},
        AddressCase{"https://a--b.com/", std::nullopt}, AddressCase{"https://" + host253 + "/", std::nullopt},
        AddressCase{"https://" + host254 + "/", invalid}, AddressCase{"https://localhost/", std::nullopt},
        // Only the ASCII form of an internationalised host.
        AddressCase{"https://m\xc3\xbcnchen.de/", invalid}, AddressCase{"https://xn--mnchen-3ya.de/", std::nullopt},
        AddressCase{"https://ex%61mple.com/", invalid}, AddressCase{"https://[fe80::1%25eth0]/", invalid},
        // IPv4: four decimal parts, no leading zeros, at most 255.
        AddressCase{"http://0.0.0.0/", std::nullopt}, AddressCase{"http://255.255.255.255/", std::nullopt},
        AddressCase{"http://192.168.1.10/x", std::nullopt}, AddressCase{"http://256.1.1.1/", invalid},
        AddressCase{"http://192.168.01.1/", invalid}, AddressCase{"http://192.168.1/", invalid},
        AddressCase{"http://3232235777/", invalid}, AddressCase{"http://0xC0A80101/", invalid},
        AddressCase{"http://0300.0250.1.1/", invalid}, AddressCase{"http://1.2.3.4.5/", invalid},
        AddressCase{"http://1.2.3.4./", invalid},
        // IPv6: bracketed, lower case, exactly as inet_ntop writes it.
        AddressCase{"http://[::1]/", std::nullopt}, AddressCase{"http://[2001:db8::ff00:42:8329]/", std::nullopt},
        AddressCase{"http://[::ffff:192.0.2.1]/", std::nullopt},
        AddressCase{"http://[2001:DB8::1]/", invalid}, AddressCase{"http://[2001:0db8::1]/", invalid},
        AddressCase{"http://[0:0:0:0:0:0:0:1]/", invalid}, AddressCase{"http://[2001:db8:0:0:1::1]/", invalid},
        AddressCase{"http://[::1%25lo]/", invalid},
        // Escapes of control bytes, DEL and backslash anywhere; other escapes stand.
        AddressCase{"https://example.com/a%2Fb/%41", std::nullopt}, AddressCase{"https://example.com/%25", std::nullopt},
        AddressCase{"https://example.com/%00", invalid}, AddressCase{"https://example.com/?q=%0A", invalid},
        AddressCase{"https://example.com/#%1f", invalid}, AddressCase{"https://example.com/%1F", invalid},
        AddressCase{"https://example.com/%5c", invalid}, AddressCase{"https://example.com/%5C", invalid},
        AddressCase{"https://example.com/%7f", invalid}, AddressCase{"https://example.com/%7F", invalid},
        AddressCase{"https://example.com/%20", std::nullopt}, AddressCase{"https://example.com/%2", invalid},
        AddressCase{"https://example.com/a\\b", invalid}, AddressCase{"https://example.com\\@evil.com/", invalid},
        // Not a link Flight Check can send.
        AddressCase{"", invalid}, AddressCase{"example.com", invalid}, AddressCase{"ftp://example.com/", invalid},
        AddressCase{"https:///path", invalid}, AddressCase{"https://exa mple.com/", invalid},
        AddressCase{"https://example.com/ space", invalid}, AddressCase{"javascript:alert(1)", invalid},
        AddressCase{longPath, std::nullopt}, AddressCase{longPath + "p", invalid}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(TargetDigest, EveryDifferenceChangesTheDigest) {
    // The fragment is never sent to a server and host names ignore case, yet both take part in the
    // digest. Whoever compares digests must therefore use the same spelling of the address.
    const auto plain = FlightCheck::targetDigest("https://example.com/page#one");
    const auto otherFragment = FlightCheck::targetDigest("https://example.com/page#two");
    const auto capital = FlightCheck::targetDigest("https://Example.com/page#one");
    ASSERT_TRUE(plain && otherFragment && capital);
    EXPECT_NE(*plain, *otherFragment);
    EXPECT_NE(*plain, *capital);
    for (const char c : *plain) {
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // can have. Only the base64url alphabet may appear, so "+", "/" and "=" fail here.
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << *plain;
    }
}

}  // namespace
}  // namespace gw
