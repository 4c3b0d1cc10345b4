#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/Punycode.h"

namespace gw {
namespace {

struct DecodeCase {
    std::string label;
    std::optional<std::string> expected;
};

class PunycodeDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(PunycodeDecode, GivesExpectedText) {
    EXPECT_EQ(Punycode::decodeLabel(GetParam().label), GetParam().expected) << GetParam().label;
}

INSTANTIATE_TEST_SUITE_P(
    Labels, PunycodeDecode,
    ::testing::Values(
        // Labels without the prefix come back unchanged.
        DecodeCase{"example", "example"}, DecodeCase{"xn-example", "xn-example"}, DecodeCase{"", ""},
        DecodeCase{"xn-", "xn-"},
        // RFC 3492 decoding.
        DecodeCase{"xn--mnchen-3ya", "m\u00fcnchen"}, DecodeCase{"xn--bcher-kva", "b\u00fccher"},
        DecodeCase{"xn--e1afmkfd", "\u043f\u0440\u0438\u043c\u0435\u0440"},
        DecodeCase{"xn--fa-hia", "fa\u00df"},
        // Prefix and digits in any case; basic code points keep theirs.
        DecodeCase{"XN--MNCHEN-3YA", "M\u00fcNCHEN"}, DecodeCase{"Xn--mnchen-3YA", "m\u00fcnchen"},
        // Basic code points only.
        DecodeCase{"xn--", ""}, DecodeCase{"xn--abc-", "abc"}, DecodeCase{"xn----", "-"},
        // Highest scalar value is accepted, one above it is not.
        DecodeCase{"xn--dn32g", "\U0010FFFF"}, DecodeCase{"xn--en32g", std::nullopt},
        // Failures.
        DecodeCase{"xn--9", std::nullopt},                     // ends inside an integer
        DecodeCase{"xn--a!b", std::nullopt},                   // not a digit
        DecodeCase{"xn--\u00e9-abc", std::nullopt},            // basic part not ASCII
        DecodeCase{"xn--abc-\u00e9", std::nullopt},            // delta not ASCII
        DecodeCase{"xn--99999999a", std::nullopt},             // far above U+10FFFF
        DecodeCase{"xn--ib9b", std::nullopt},                  // U+D800
        DecodeCase{"xn--zy0c", std::nullopt},                  // U+DFFF
        DecodeCase{"xn--" + std::string(40, '9'), std::nullopt},  // 64-bit overflow of w and i
        DecodeCase{"xn--\xff\xfe", std::nullopt}));                // not UTF-8

TEST(Punycode, InsertionCountsCodePointsNotBytes) {
    // Two non-ASCII scalars inserted around ASCII text: positions count scalars.
    EXPECT_EQ(Punycode::decodeLabel("xn--bcher-kva"), std::optional<std::string>("b\u00fccher"));
    EXPECT_EQ(Punycode::decodeLabel("xn--4gbrim"), std::optional<std::string>("\u0645\u0648\u0642\u0639"));
    EXPECT_EQ(Punycode::decodeLabel("xn--wgv71a119e"), std::optional<std::string>("\u65e5\u672c\u8a9e"));
}

}  // namespace
}  // namespace gw
