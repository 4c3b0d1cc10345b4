/*
 * Exercises the parsers that turn one JSON value or text into a checked C++ value, and the
 * Base64URL codec under them. The JSON readers take a pointer to a value and answer with an
 * optional, so a null pointer, a wrong type and a bad value all come back as nullopt. Tests pair
 * an accepted table with a refused one whose entries sit just past a limit. Expected Base64URL
 * texts come from the OpenSSL reference helpers, not from the codec being tested.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/FlightCheckBase64URL.h"
#include "protocol/FlightCheckWireForms.h"
#include "tests/protocol/OpenSSLReference.h"

namespace gw {
namespace {

using nlohmann::json;
namespace Forms = FlightCheckWireForms;

// Builds a JSON string directly, without parsing, so a value can hold bytes such as "\xff" that a
// JSON parser would reject before the reader saw them.
json text(const std::string& value) { return json(value); }

TEST(WireForms, BoundedTokenTakesShortASCIITokens) {
    // The longest accepted token is 160 characters; the refused table adds one more to reach 161.
    const std::string token160(160, 'a');
    const json accepted[] = {text("a"), text(token160), text("Az09._:/+-"), text("v1.2.3+build/4:x-y_z")};
    for (const auto& value : accepted) {
        EXPECT_EQ(Forms::boundedToken(&value), value.get<std::string>()) << value.dump();
    }
    // "\xd0\xb0" is the Cyrillic letter that looks like a Latin "a", so a reader going by
    // appearance would fail here. The non-string entries show that nothing is converted: json(5)
    // does not become "5", nor does an array holding one good token count as that token.
    const json refused[] = {text(""),      text(token160 + "a"), text("a b"),  text("a@b"),     text("a=b"),
                            text("caf\xc3\xa9"), text("\xd0\xb0"), text("a\tb"), json(5),  json(true),
                            json(nullptr), json::array({"a"}),  json::object({{"a", "b"}})};
    for (const auto& value : refused) {
        EXPECT_EQ(Forms::boundedToken(&value), std::nullopt) << value.dump();
    }
    // A null pointer is a different input from json(nullptr) above, which is a real value of type
    // null; both must give nullopt.
    EXPECT_EQ(Forms::boundedToken(nullptr), std::nullopt);
}

TEST(WireForms, BoundedTextRefusesControlAndFormatCharacters) {
    // Spaces are kept and never trimmed, so " " alone passes. The last entry is U+2028, a line
    // separator (Zl), which belongs to neither refused category, Cc or Cf.
    const json accepted[] = {text(std::string(1024, 'x')), text("  spaced out  "), text(" "),
                             text("caf\xc3\xa9 \xf0\x9f\x98\x80"), text("\xe2\x80\xa8")};
    for (const auto& value : accepted) {
        EXPECT_EQ(Forms::boundedText(&value, 1024), value.get<std::string>()) << value.dump();
    }
    // Two literals are split before "b" and "abc" because a hex escape takes each hex digit that
    // follows it, and those letters would be read as part of the escape. The text with an embedded
    // zero needs its length of 3, or it would end after "a".
    const json refused[] = {text(""),          text(std::string(1025, 'x')), text("a\tb"), text("a\nb"),
                            text(std::string("a\0b", 3)), text("a\xe2\x80\x8b" "b"),  // zero-width space (Cf)
                            text("\xe2\x80\xae" "abc"),    // right-to-left override (Cf)
                            text("a\x7f"), text("a\xc2\x85"),  // DEL and NEL (Cc)
                            text("\xff"), json(1), json(nullptr)};
    for (const auto& value : refused) {
        EXPECT_EQ(Forms::boundedText(&value, 1024), std::nullopt) << value.dump();
    }
    EXPECT_EQ(Forms::boundedText(nullptr, 1024), std::nullopt);
    const json accented = text("\xc3\xa9");  // two bytes
    // The limit counts bytes, not characters: this one letter takes two, so it fails a limit of 1
    // and passes a limit of 2.
    EXPECT_EQ(Forms::boundedText(&accented, 1), std::nullopt);
    EXPECT_EQ(Forms::boundedText(&accented, 2), "\xc3\xa9");
}

TEST(WireForms, JSONBooleanIsOnlyTrueOrFalse) {
    const json yes = true;
    const json no = false;
    EXPECT_EQ(Forms::jsonBoolean(&yes), true);
    // An empty optional does not equal false, so this tells a JSON false that was read from a
    // value that was refused.
    EXPECT_EQ(Forms::jsonBoolean(&no), false);
    for (const json& value : {json(1), json(0), text("true"), text("false"), json(nullptr), json::array()}) {
        EXPECT_EQ(Forms::jsonBoolean(&value), std::nullopt) << value.dump();
    }
    EXPECT_EQ(Forms::jsonBoolean(nullptr), std::nullopt);
}

struct IntegerCase {
    std::string body;  // as the platform reader decodes it
    std::optional<std::int64_t> expected;
};

TEST(WireForms, JSONIntegerTakesIntegralNumbersInRange) {
    // Integral value decides, not spelling: "70e-1" is 7.0 and gives 7. The range is uneven for
    // doubles, because -2^63 is both exact and the lowest int64, while 2^63 is one past the
    // highest. Converting a double outside the range is undefined in C++, so the bounds have to be
    // checked before the cast.
    const IntegerCase cases[] = {
        {"7", 7}, {"7.0", 7}, {"7e0", 7}, {"70e-1", 7}, {"-0.0", 0}, {"-7", -7},
        {"-9223372036854775808", INT64_MIN}, {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808.0", INT64_MIN},  // -2^63 is exact as a double
        {"4611686018427387904.0", INT64_C(4611686018427387904)},
        {"7.5", std::nullopt}, {"1e-1", std::nullopt}, {"9223372036854775808", std::nullopt},
        {"18446744073709551615", std::nullopt},
        // Reads as the double 2^63: refused without converting it.
        {"9223372036854775807.0", std::nullopt}, {"9.3e18", std::nullopt}, {"1e300", std::nullopt},
        {"-9223372036854777856.0", std::nullopt},  // the double below -2^63
        {"-1e300", std::nullopt}, {"true", std::nullopt}, {"false", std::nullopt}, {"\"7\"", std::nullopt},
        {"null", std::nullopt}, {"[7]", std::nullopt}};
    for (const auto& c : cases) {
        // Parsing picks the stored kind of number: "7" is held as unsigned, "-7" as signed and
        // "7.0" as a double, so the table reaches all three kinds.
        const json value = json::parse(c.body);
        EXPECT_EQ(Forms::jsonInteger(&value), c.expected) << c.body;
    }
    EXPECT_EQ(Forms::jsonInteger(nullptr), std::nullopt);
}

TEST(WireForms, HexDigestTextIsSixtyFourLowercaseDigits) {
    const std::string digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    const json good = digest;
    EXPECT_EQ(Forms::hexDigestText(&good), digest);
    std::string capital = digest;
    // Position 10 holds "a", so the value of the digit stays the same and only its case can cause
    // the refusal.
    capital[10] = 'A';
    // The lengths here are 64, 63, 65 and 64; the last text has the right length but ends in "g",
    // which is no hex digit.
    for (const json& value : {text(capital), text(digest.substr(1)), text(digest + "0"),
                              text(digest.substr(1) + "g"), json(0)}) {
        EXPECT_EQ(Forms::hexDigestText(&value), std::nullopt) << value.dump();
    }
    EXPECT_EQ(Forms::hexDigestText(nullptr), std::nullopt);
}

TEST(WireForms, DigestTextIsBase64URLOfThirtyTwoBytes) {
    const std::string digest = test::referenceBase64URL(test::referenceSHA256("abc"));
    // 32 bytes are ten groups of three and two bytes over, which gives 40 + 3 = 43 characters
    // without padding.
    ASSERT_EQ(digest.size(), 43u);
    const json good = digest;
    EXPECT_EQ(Forms::digestText(&good), digest);
    // Three bytes of 0xfb split into the six-bit values 62, 63, 47 and 59, which read "-_v7", so
    // both characters peculiar to the URL alphabet appear.
    const std::string standard = test::referenceBase64URL(std::string(31, '\xfb') + "\xff");  // has "-" and "_"
    const json urlAlphabet = standard;
    EXPECT_EQ(Forms::digestText(&urlAlphabet), standard);
    std::string plus = standard;
    // Rewrites the same bytes in the standard alphabet at the same length, so the alphabet is the
    // one reason left to refuse it.
    for (char& c : plus) c = c == '-' ? '+' : c == '_' ? '/' : c;
    // The 33-byte entry is well-formed Base64URL of 44 characters, so it is refused for its size
    // alone.
    for (const json& value : {text(digest + "A"), text(digest + "="), text(plus), text(digest.substr(0, 42)),
                              text(test::referenceBase64URL(std::string(33, 'x'))), json(1)}) {
        EXPECT_EQ(Forms::digestText(&value), std::nullopt) << value.dump();
    }
}

// The third group must start with 4 and the fourth with 8, 9, a or b. The refused table breaks one
// rule at a time: letter case, variant c, version 1, hyphens, braces, length and digits.
TEST(WireForms, LowercaseUUIDv4) {
    EXPECT_TRUE(Forms::isLowercaseUUIDv4("123e4567-e89b-42d3-a456-426614174000"));
    EXPECT_TRUE(Forms::isLowercaseUUIDv4("00000000-0000-4000-8000-000000000000"));
    EXPECT_TRUE(Forms::isLowercaseUUIDv4("ffffffff-ffff-4fff-bfff-ffffffffffff"));
    for (const std::string refused : {"123E4567-E89B-42D3-A456-426614174000", "123e4567-e89b-42d3-c456-426614174000",
                                      "123e4567-e89b-12d3-a456-426614174000", "123e4567e89b42d3a456426614174000",
                                      "{123e4567-e89b-42d3-a456-426614174000}", "123e4567-e89b-42d3-a456-42661417400",
                                      "123e4567-e89b-42d3-a456-4266141740000", "123e4567+e89b-42d3-a456-426614174000",
                                      "123e4567-e89b-42d3-a456-42661417400g", ""}) {
        EXPECT_FALSE(Forms::isLowercaseUUIDv4(refused)) << refused;
    }
}

TEST(WireForms, StrictBase64URLAcceptsOnlyTheCanonicalText) {
    // "QQ" is the one text of the byte "A"; "QR" sets unused bits.
    EXPECT_EQ(Forms::strictBase64URL("QQ"), "A");
    // "R" is 17, binary 010001. One byte needs only its top two bits, so the low four must be
    // zero, and here the last is set. In "QUJ" the final "J" is 001001, where the low two bits are
    // the unused ones.
    EXPECT_EQ(Forms::strictBase64URL("QR"), std::nullopt);
    EXPECT_EQ(Forms::strictBase64URL("QUI"), "AB");
    EXPECT_EQ(Forms::strictBase64URL("QUJ"), std::nullopt);
    EXPECT_EQ(Forms::strictBase64URL("QUJD"), "ABC");
    // "Q" and "QUJDR" leave a single character over after the groups of four, which is six bits
    // and too few for a byte.
    for (const std::string refused : {"", "QQ==", "QQ=", "Q", "QUJDR", "QU JD", "QU+D", "QU/D", "QU\xc3\xa9", "QU.D"}) {
        EXPECT_EQ(Forms::strictBase64URL(refused), std::nullopt) << refused;
    }
    // The explicit length of 16 is needed because the first byte is zero and would otherwise end
    // the string at once.
    const std::string jobBytes("\x00\x01\x02\xfb\xff\xfe\x10\x20\x30\x40\x50\x60\x70\x80\x90\xa0", 16);
    const std::string jobID = test::referenceBase64URL(jobBytes);
    ASSERT_EQ(jobID.size(), 22u);
    EXPECT_EQ(Forms::strictBase64URL(jobID, 16), jobBytes);
    EXPECT_EQ(Forms::strictBase64URL(jobID.substr(0, 21), 16), std::nullopt);
    // The added "A" makes 23 characters, a canonical text of 17 bytes, so only the requested size
    // refuses it. The 21 characters above are no possible length for any size.
    EXPECT_EQ(Forms::strictBase64URL(jobID + "A", 16), std::nullopt);
    EXPECT_EQ(Forms::strictBase64URL(jobID, 15), std::nullopt);
}

TEST(WireForms, Base64URLTextLengthsOfTheSizesInUse) {
    // The sizes leave remainders of 0, 1 and 2 when divided by three, so each form of final group
    // occurs: 12 bytes give 16 characters, 16 give 22 and 32 give 43.
    for (const auto& [bytes, characters] : {std::pair{12, 16}, {16, 22}, {24, 32}, {32, 43}, {64, 86}}) {
        const std::string data(static_cast<std::size_t>(bytes), '\xfe');
        const std::string encoded = FlightCheckBase64URL::encode(data);
        EXPECT_EQ(encoded, test::referenceBase64URL(data));
        EXPECT_EQ(encoded.size(), static_cast<std::size_t>(characters));
        EXPECT_EQ(FlightCheckBase64URL::decode(encoded), data);
    }
    // Encoding nothing is allowed and gives nothing, yet the reading side refuses the empty text,
    // as the canonicalDecodedSize and strictBase64URL checks show.
    EXPECT_EQ(FlightCheckBase64URL::encode(""), "");
}

// Long texts are checked sixteen characters at a time: a stray byte must be caught wherever it
// stands, and the size found without decoding must be the decoded size.
TEST(WireForms, Base64URLOfLongTextsRefusesAStrayByteAnywhere) {
    std::string data;
    // 37 is odd, so the 200 values are all different modulo 256 and a byte decoded into the wrong
    // place shows up.
    for (int i = 0; i < 200; ++i) data.push_back(static_cast<char>(i * 37 + 11));
    // Steps of 7 move the remainder by one each time, so the three endings take turns as the text
    // grows past several blocks of sixteen.
    for (std::size_t size = 1; size <= data.size(); size += 7) {
        const std::string text = test::referenceBase64URL(data.substr(0, size));
        EXPECT_EQ(FlightCheckBase64URL::canonicalDecodedSize(text), size);
        EXPECT_EQ(FlightCheckBase64URL::decode(text), data.substr(0, size));
    }
    // 200 bytes encode to 267 characters, sixteen full blocks and a tail of 11, so the loop below
    // puts stray bytes in both.
    const std::string text = test::referenceBase64URL(data);
    for (std::size_t at = 0; at < text.size(); ++at) {
        // Several strays border the accepted ranges: "/" and ":" enclose the digits, "@" and "["
        // the capitals, "`" and "{" the small letters. A range check that is off by one lets one
        // of them through.
        for (const char stray : {'=', '+', '/', '.', ' ', '\0', '\x80', '\xff', '`', '{', '@', '[', ':'}) {
            std::string changed = text;
            changed[at] = stray;
            // ASSERT stops at the first miss; with EXPECT a single broken range could print
            // hundreds of failures out of the 3471 changes tried.
            ASSERT_EQ(FlightCheckBase64URL::canonicalDecodedSize(changed), std::nullopt) << at << " " << int(stray);
            ASSERT_EQ(FlightCheckBase64URL::decode(changed), std::nullopt);
        }
    }
    EXPECT_EQ(FlightCheckBase64URL::canonicalDecodedSize(""), std::nullopt);
    EXPECT_EQ(FlightCheckBase64URL::canonicalDecodedSize("QR"), std::nullopt);
    EXPECT_EQ(FlightCheckBase64URL::canonicalDecodedSize(text + "AB"), std::nullopt);  // 4k + 1 characters
}

}  // namespace
}  // namespace gw
