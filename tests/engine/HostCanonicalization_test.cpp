#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/DissectedURL.h"

namespace gw {
namespace {

struct CanonCase {
    std::string input;
    std::optional<std::string> expected;
};

class Canonical : public ::testing::TestWithParam<CanonCase> {};

TEST_P(Canonical, GivesExpectedHost) {
    EXPECT_EQ(DissectedURL::canonicalASCIIHost(GetParam().input), GetParam().expected) << GetParam().input;
}

const std::string label63(63, 'a');
const std::string label64(64, 'a');
// 4 labels of 63 bytes and 3 dots: 255 bytes; trimmed down to exactly 253 and 254.
const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'a');
const std::string name254 = name253 + "a";

INSTANTIATE_TEST_SUITE_P(
    Hosts, Canonical,
    ::testing::Values(
        // Case, white space, line breaks and outer dots.
        CanonCase{"Example.COM", "example.com"}, CanonCase{"  ..Example.com..\n", "example.com"},
        CanonCase{"\u3000example.com\u2028", "example.com"}, CanonCase{"\t.a.\r", "a"},
        CanonCase{"...", std::nullopt}, CanonCase{"   ", std::nullopt}, CanonCase{"", std::nullopt},
        CanonCase{". a", std::nullopt},
        // DNS-name rules.
        CanonCase{"a_b.com", std::nullopt}, CanonCase{label63 + ".com", label63 + ".com"},
        CanonCase{label64 + ".com", std::nullopt}, CanonCase{"-a.com", std::nullopt},
        CanonCase{"a-.com", std::nullopt}, CanonCase{"a..b", std::nullopt}, CanonCase{"a b.com", std::nullopt},
        CanonCase{name253, name253}, CanonCase{name254, std::nullopt}, CanonCase{"1.2.3.4.5", "1.2.3.4.5"},
        CanonCase{"x.y", "x.y"}, CanonCase{"a--b.com", "a--b.com"},
        // ASCII hosts pass unchanged, "xn--" labels included, whether they decode or not.
        CanonCase{"xn--zz.com", "xn--zz.com"}, CanonCase{"XN--E1AFMKFD.xn--p1ai", "xn--e1afmkfd.xn--p1ai"},
        // Unicode hosts: UTS #46 non-transitional.
        CanonCase{"\u041f\u0420\u0418\u041c\u0415\u0420.\u0440\u0444.", "xn--e1afmkfd.xn--p1ai"},
        CanonCase{"fa\u00df.de", "xn--fa-hia.de"}, CanonCase{"m\u00fcnchen.de", "xn--mnchen-3ya.de"},
        CanonCase{"example\u3002com\u3002", "example.com"}, CanonCase{"\uff45xample.com", "example.com"},
        CanonCase{"\uff11\uff12\uff17.0.0.1", "127.0.0.1"},
        CanonCase{"exa\u00admple.com", "example.com"},               // soft hyphen is ignored
        CanonCase{"a\u05d0.com", std::nullopt},                      // bidi rule
        CanonCase{"a\u200db.com", std::nullopt},                     // joiner outside its context
        CanonCase{"\u043f\u0440\u0438\u043c\u0435\u0440.xn--zz", std::nullopt},  // bad ACE label beside Unicode
        CanonCase{"a\u00a0b.com", std::nullopt},                     // maps to a space
        CanonCase{"\xff.com", std::nullopt},                          // not UTF-8
        CanonCase{"\u00e9_x.com", std::nullopt},
        // IP addresses stay as written (lower case); IPv6 literals take one bracketed form.
        CanonCase{"127.0.0.1", "127.0.0.1"}, CanonCase{"0x7F.1", "0x7f.1"}, CanonCase{"2130706433", "2130706433"},
        CanonCase{"256.1.1.1", "256.1.1.1"}, CanonCase{"4294967296", "4294967296"},
        CanonCase{"[::1]", "[::1]"}, CanonCase{"::1", "[::1]"}, CanonCase{"[0:0:0:0:0:0:0:1]", "[::1]"},
        CanonCase{"[2001:DB8::0:1]", "[2001:db8::1]"}, CanonCase{"::ffff:1.2.3.4", "[::ffff:1.2.3.4]"},
        CanonCase{"[::1", std::nullopt}, CanonCase{"a:b", std::nullopt}, CanonCase{"[a.com]", std::nullopt},
        CanonCase{"[fe80::1%25eth0]", std::nullopt}, CanonCase{"[[::1]]", std::nullopt},
        CanonCase{"\uff3b::1\uff3d", "[::1]"}));

TEST(Canonical, IsIdempotent) {
    const std::vector<std::string> inputs = {
        "Example.COM.", "\u041f\u0420\u0418\u041c\u0415\u0420.\u0440\u0444", "fa\u00df.de", "0X7F.1",
        "::FFFF:1.2.3.4", "[2001:db8::1]", "xn--zz.com", "1.2.3.4.5", "\uff11\uff12\uff17.0.0.1"};
    for (const auto& input : inputs) {
        const auto once = DissectedURL::canonicalASCIIHost(input);
        ASSERT_TRUE(once) << input;
        EXPECT_EQ(DissectedURL::canonicalASCIIHost(*once), once) << input;
    }
}

struct IPCase {
    std::string host;
    bool expected;
};

class IPAddress : public ::testing::TestWithParam<IPCase> {};

TEST_P(IPAddress, Recognised) {
    EXPECT_EQ(DissectedURL::isIPAddress(GetParam().host), GetParam().expected) << GetParam().host;
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, IPAddress,
    ::testing::Values(
        IPCase{"127.0.0.1", true}, IPCase{"2130706433", true}, IPCase{"0x7f.1", true}, IPCase{"0X7F.1", true},
        IPCase{"0177.0.0.1", true}, IPCase{"127.1", true}, IPCase{"08.1.1.1", true}, IPCase{"09", true},
        IPCase{"4294967295", true}, IPCase{"4294967296", false}, IPCase{"256.1.1.1", false},
        IPCase{"1.2.3.4.5", false}, IPCase{"1..2", false}, IPCase{"1.2.3.", false}, IPCase{"", false},
        IPCase{"0x.1.1.1", false}, IPCase{"0x", false}, IPCase{"0xg", false}, IPCase{"example.com", false},
        // Ranges of the last part: 2^24 - 1 after one part, 2^16 - 1 after two, 255 after three.
        IPCase{"1.16777215", true}, IPCase{"1.16777216", false}, IPCase{"1.2.65535", true},
        IPCase{"1.2.65536", false}, IPCase{"1.2.3.255", true}, IPCase{"1.2.3.256", false},
        IPCase{"0xffffffff", true}, IPCase{"0x100000000", false},
        // Beyond 64 bits the reading fails outright.
        IPCase{"18446744073709551616", false}, IPCase{"0x10000000000000000", false},
        // Signs as the usual text-to-integer reading takes them.
        IPCase{"+1.2.3.4", true}, IPCase{"-0.1.2.3", true}, IPCase{"-1.2.3.4", false}, IPCase{"+.1.1.1", false},
        // Hexadecimal pieces take a sign after "0x"; octal pieces holding an 8 or a 9 read as
        // decimal; runs of zeros do not count towards the range.
        IPCase{"0x+ff.1", true}, IPCase{"0X-0.1", true}, IPCase{"0x-1.1", false}, IPCase{"0x+", false},
        IPCase{"0x+.1", false}, IPCase{"-00.1", true}, IPCase{"0389.1", false}, IPCase{"0189", true},
        IPCase{"000000000000000000000000000000000377.1", true}, IPCase{"0x0000000000000000000000ff.1", true},
        IPCase{"1.0xffffff", true}, IPCase{"1.0x1000000", false}, IPCase{"99999999999999999999999.1", false},
        IPCase{"1.2.3.4.", false}, IPCase{".1.2.3", false}, IPCase{"1.2.3.0x", false}, IPCase{"1.2.+3.4", true},
        // Literals.
        IPCase{"[::1]", true}, IPCase{"::1", true}, IPCase{"a:b", true}, IPCase{"[x]", true}));

}  // namespace
}  // namespace gw
