/*
 * Pins down a JSON reader that is stricter than the grammar: it also refuses duplicate keys,
 * broken Unicode and values nested too deeply. One table of named documents drives the validity
 * check, and separate tests cover the three queries that report structure: the keys of the
 * top-level object, the keys of an object reached by a path, and an outline of the members. Those
 * queries give nothing for a document that fails validation, even where the fault lies outside the
 * part asked for. Key order matters throughout, so expected lists follow the document and not the
 * alphabet.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "protocol/FlightCheckStrictJSON.h"

namespace gw {
namespace {

using Keys = std::optional<std::vector<std::string>>;

// Puts inner at depth levels, counting the outermost value as depth 0: nested(2, "[", "1", "]") is
// "[[1]]", with the number at depth 2. With 0 levels the result is inner alone.
std::string nested(int levels, const std::string& open, const std::string& inner, const std::string& close) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += open;
    text += inner;
    for (int i = 0; i < levels; ++i) text += close;
    return text;
}

// The name also becomes the last part of the test's name, so it must be unique in the table and
// hold only characters GoogleTest accepts there.
struct ValidityCase {
    std::string name;
    std::string body;
    bool valid;
};

// GoogleTest finds this by argument lookup when it prints a parameter. Showing the name keeps raw
// control bytes and invalid UTF-8 from the body out of the test log.
void PrintTo(const ValidityCase& c, std::ostream* out) { *out << c.name; }

class StrictJSONValidity : public ::testing::TestWithParam<ValidityCase> {};

TEST_P(StrictJSONValidity, JudgesTheDocument) {
    EXPECT_EQ(FlightCheckStrictJSON::isValid(GetParam().body), GetParam().valid) << GetParam().name;
}

// A zero byte written inside a literal would end the string at that point, as the constructor
// stops there. Adding it by count keeps it and what follows.
std::string withByte(const std::string& before, char byte, const std::string& after) {
    return before + std::string(1, byte) + after;
}

// Depth counts values, not brackets: 17 empty arrays pass because the innermost has depth 16, but
// a number inside them has depth 17 and fails. The huge number passes because only its spelling is
// judged, not whether it fits a numeric type. Some literals are split, as in "\xc2\xa0" "2",
// because a hex escape would otherwise swallow the following digit. Composed and decomposed
// spellings of é count as one key, while "a" and "A" remain two. Duplicates count within one
// object only, so siblings and nested objects may reuse a key.
INSTANTIATE_TEST_SUITE_P(
    StrictJSON, StrictJSONValidity,
    ::testing::Values(
        // Whole documents of one value, with and without surrounding whitespace.
        ValidityCase{"empty", "", false}, ValidityCase{"onlyWhitespace", " \r\n\t \n", false},
        ValidityCase{"zero", "0", true}, ValidityCase{"negativeZero", "-0", true},
        ValidityCase{"fractionAndSignedExponent", "-12.5e-3", true}, ValidityCase{"capitalExponent", "1E+9", true},
        ValidityCase{"emptyString", "\"\"", true}, ValidityCase{"emptyArray", "[]", true},
        ValidityCase{"emptyObject", "{}", true}, ValidityCase{"null", "null", true},
        ValidityCase{"surrounded", " \t\r\n{ \"a\" : [ true , false , null ] }\n ", true},
        ValidityCase{"hugeNumber", "1" + std::string(400, '0') + "e99999", true},
        // Numbers outside the grammar.
        ValidityCase{"leadingZero", "01", false}, ValidityCase{"negativeLeadingZero", "-01", false},
        ValidityCase{"plusSign", "+1", false}, ValidityCase{"leadingFullStop", ".5", false},
        ValidityCase{"trailingFullStop", "1.", false}, ValidityCase{"bareExponent", "1e", false},
        ValidityCase{"signedBareExponent", "1e+", false}, ValidityCase{"loneMinus", "-", false},
        ValidityCase{"NaN", "NaN", false}, ValidityCase{"Infinity", "Infinity", false},
        ValidityCase{"negativeInfinity", "-Infinity", false}, ValidityCase{"leadingZeroInArray", "[01]", false},
        // Literals.
        ValidityCase{"capitalLiteral", "True", false}, ValidityCase{"truncatedLiteral", "nul", false},
        ValidityCase{"literalThenLetter", "truex", false}, ValidityCase{"literalInArrayThenLetter", "[falsey]", false},
        // Separators and trailing content.
        ValidityCase{"commaBeforeBracket", "[1,]", false}, ValidityCase{"commaBeforeBrace", "{\"a\":1,}", false},
        ValidityCase{"commaBeforeFirst", "[,1]", false}, ValidityCase{"memberWithoutColon", "{\"a\" 1}", false},
        ValidityCase{"elementsWithoutComma", "[1 2]", false}, ValidityCase{"arrayThenArray", "[][]", false},
        ValidityCase{"objectThenLetter", "{}x", false}, ValidityCase{"numberThenNumber", "1 2", false},
        ValidityCase{"nonStringKey", "{1:2}", false}, ValidityCase{"unclosedArray", "[1", false},
        ValidityCase{"singleQuotes", "'a'", false},
        // Whitespace is exactly space, tab, line feed and carriage return.
        ValidityCase{"formFeedBetweenTokens", "[1,\f2]", false},
        ValidityCase{"verticalTabBetweenTokens", "[1,\v2]", false},
        ValidityCase{"nonBreakingSpaceBetweenTokens", "[1,\xc2\xa0" "2]", false},
        ValidityCase{"byteOrderMark", "\xef\xbb\xbf{}", false},
        ValidityCase{"zeroByteAfterValue", withByte("{}", '\0', ""), false},
        // Strings: raw control bytes, escapes, termination.
        ValidityCase{"rawTab", "\"a\tb\"", false}, ValidityCase{"rawLineFeed", "\"a\nb\"", false},
        ValidityCase{"rawZeroByte", withByte("\"a", '\0', "b\""), false},
        ValidityCase{"escapedControls", "\"a\\tb\\nc\\u0000\"", true},
        ValidityCase{"allShortEscapes", "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", true},
        ValidityCase{"rawDEL", "\"a\x7f" "b\"", true},
        ValidityCase{"escapeX", "\"\\x41\"", false}, ValidityCase{"escapeApostrophe", "\"\\'\"", false},
        ValidityCase{"escapeCapitalU", "\"\\U0041\"", false}, ValidityCase{"shortUnicodeEscape", "\"\\u004\"", false},
        ValidityCase{"unicodeEscapeAtEnd", "\"\\u00", false},
        ValidityCase{"nonHexUnicodeEscape", "\"\\u00g1\"", false},
        ValidityCase{"mixedCaseHexEscape", "\"\\u00aF\"", true}, ValidityCase{"unterminatedString", "\"abc", false},
        ValidityCase{"backslashAtEnd", "\"abc\\", false},
        // Decoding: UTF-8 and surrogate escapes.
        ValidityCase{"utf8Text", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\"", true},
        ValidityCase{"surrogatePair", "\"\\ud83d\\ude00\"", true},
        ValidityCase{"loneHighSurrogate", "\"\\ud800\"", false}, ValidityCase{"loneLowSurrogate", "\"\\udc00\"", false},
        ValidityCase{"highSurrogateThenLetter", "\"\\ud800\\u0041\"", false},
        ValidityCase{"invalidByte", "\"\xff\"", false}, ValidityCase{"overlongSolidus", "\"\xc0\xaf\"", false},
        ValidityCase{"encodedSurrogate", "\"\xed\xa0\x80\"", false},
        ValidityCase{"truncatedSequence", "\"\xe2\x82\"", false},
        ValidityCase{"invalidByteInKey", "{\"\xff\":1}", false},
        ValidityCase{"loneSurrogateInKey", "{\"\\udbff\":1}", false},
        // Duplicate keys: after unescaping and under canonical equivalence, per object.
        ValidityCase{"sameKeyTwice", "{\"a\":1,\"a\":2}", false},
        ValidityCase{"escapedDuplicate", "{\"a\":1,\"\\u0061\":2}", false},
        ValidityCase{"escapedDuplicateFirst", "{\"\\u0061\":1,\"a\":2}", false},
        ValidityCase{"composedThenDecomposed", "{\"\xc3\xa9\":1,\"e\xcc\x81\":2}", false},
        ValidityCase{"decomposedThenComposed", "{\"e\xcc\x81\":1,\"\xc3\xa9\":2}", false},
        ValidityCase{"escapedDecomposed", "{\"\\u00e9\":1,\"e\\u0301\":2}", false},
        ValidityCase{"caseIsNotFolded", "{\"a\":1,\"A\":2}", true},
        ValidityCase{"sameKeyInSiblingObjects", "{\"a\":{\"x\":1},\"b\":{\"x\":2}}", true},
        ValidityCase{"sameKeyInNestedObject", "{\"x\":{\"x\":{\"x\":1}}}", true},
        // Depth: the top-level value has depth 0, nothing deeper than 16.
        ValidityCase{"sixteenArraysAroundNumber", nested(16, "[", "1", "]"), true},
        ValidityCase{"seventeenArraysAroundNumber", nested(17, "[", "1", "]"), false},
        ValidityCase{"seventeenEmptyArrays", nested(17, "[", "", "]"), true},
        ValidityCase{"eighteenEmptyArrays", nested(18, "[", "", "]"), false},
        ValidityCase{"sixteenObjectsAroundNumber", nested(16, "{\"a\":", "1", "}"), true},
        ValidityCase{"seventeenObjectsAroundNumber", nested(17, "{\"a\":", "1", "}"), false},
        ValidityCase{"seventeenEmptyObjects", nested(16, "{\"a\":", "{}", "}"), true},
        ValidityCase{"objectAtDepthSeventeen", nested(17, "{\"a\":", "{}", "}"), false}),
    [](const auto& info) { return info.param.name; });

// With 200 keys a duplicate must be found however far back its first use lies: key199 is the
// latest one before the added member, key3 one of the earliest.
TEST(StrictJSON, FindsADuplicateAmongManyKeys) {
    std::string body = "{";
    // The body keeps its trailing comma and open brace, so each check below can add its own last
    // member and close the object.
    for (int i = 0; i < 200; ++i) body += "\"key" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    EXPECT_TRUE(FlightCheckStrictJSON::isValid(body + "\"last\":0}"));
    // The escapes spell 1, 9 and 9, so the key matches key199 only after unescaping.
    EXPECT_FALSE(FlightCheckStrictJSON::isValid(body + "\"key\\u0031\\u0039\\u0039\":0}"));
    EXPECT_FALSE(FlightCheckStrictJSON::isValid(body + "\"key3\":0}"));
}

TEST(StrictJSON, TopLevelKeyOrderFollowsTheDocument) {
    // "typ" before "alg" isn't alphabetical, so an implementation that collects keys in a sorted
    // map would fail here.
    EXPECT_EQ(FlightCheckStrictJSON::topLevelKeyOrder("{\"typ\":\"x\",\"alg\":\"y\"}"), (Keys{{"typ", "alg"}}));
    // An empty object gives an empty list, which differs from the absent result for a refused
    // document.
    EXPECT_EQ(FlightCheckStrictJSON::topLevelKeyOrder(" {} \n"), (Keys{std::vector<std::string>{}}));
    // Keys are answered decoded, as written otherwise.
    EXPECT_EQ(FlightCheckStrictJSON::topLevelKeyOrder("{\"\\u0062\":1,\"a\\/b\":{\"z\":2}}"), (Keys{{"b", "a/b"}}));
}

TEST(StrictJSON, TopLevelKeyOrderRefusesWhatIsNotOneValidObject) {
    // The last body shows that nested values count too: its key "a" is readable, but the member's
    // value starts at depth 1, so the innermost of 17 arrays lies at depth 17 and the whole answer
    // is refused.
    const std::vector<std::string> bodies = {"[1,2]", "{} 1", "{\"a\":1}{}", "{\"a\":1,\"a\":2}", "{\"a\":[1,]}",
                                             "", "\"a\"", "{\"a\":" + nested(17, "[", "", "]") + "}"};
    for (const auto& body : bodies) {
        EXPECT_EQ(FlightCheckStrictJSON::topLevelKeyOrder(body), std::nullopt) << body;
    }
}

TEST(StrictJSON, KeyOrderDescendsByMemberNames) {
    // "binding" occurs first inside the array under "a". The search must pass over that one, since
    // a path descends only through members of objects, starting at the top.
    const std::string body = "{\"a\":[1,{\"binding\":0}],\"binding\":{\"z\":1,\"y\":{\"q\":1,\"p\":2}},\"x\":3}";
    EXPECT_EQ(FlightCheckStrictJSON::keyOrder(body, {"binding"}), (Keys{{"z", "y"}}));
    EXPECT_EQ(FlightCheckStrictJSON::keyOrder(body, {"binding", "y"}), (Keys{{"q", "p"}}));
    // A path that ends at an empty object has been found, so the answer is an empty list and not
    // an absent one.
    EXPECT_EQ(FlightCheckStrictJSON::keyOrder("{\"b\":{}}", {"b"}), (Keys{std::vector<std::string>{}}));
    // Path names meet keys as the duplicate test does: unescaped and canonically equivalent.
    EXPECT_EQ(FlightCheckStrictJSON::keyOrder("{\"\\u0062\":{\"k\":1}}", {"b"}), (Keys{{"k"}}));
    EXPECT_EQ(FlightCheckStrictJSON::keyOrder("{\"caf\xc3\xa9\":{\"k\":1}}", {"cafe\xcc\x81"}), (Keys{{"k"}}));
}

TEST(StrictJSON, KeyOrderIsAbsentOffThePath) {
    const std::string body = "{\"binding\":{\"z\":1,\"n\":5},\"x\":3}";
    // The empty path is refused although the top-level object has keys; topLevelKeyOrder answers
    // that question. "x" and "binding", "n" end at numbers, which have no keys, and "Binding"
    // fails because case counts.
    const std::vector<std::vector<std::string>> paths = {
        {}, {"nope"}, {"x"}, {"binding", "n"}, {"binding", "missing"}, {"Binding"}};
    for (const auto& path : paths) {
        EXPECT_EQ(FlightCheckStrictJSON::keyOrder(body, path), std::nullopt) << path.size();
    }
    EXPECT_EQ(FlightCheckStrictJSON::keyOrder("{}", {"a"}), std::nullopt);
    EXPECT_EQ(FlightCheckStrictJSON::keyOrder("[{\"a\":{}}]", {"a"}), std::nullopt);
    // In this line and the next the path does lead to an object, but trailing content or a
    // duplicate key spoils the document, and validity comes before the answer.
    EXPECT_EQ(FlightCheckStrictJSON::keyOrder("{\"a\":{}} x", {"a"}), std::nullopt);
    EXPECT_EQ(FlightCheckStrictJSON::keyOrder("{\"a\":{\"k\":1,\"k\":2}}", {"a"}), std::nullopt);
    // The path wants to go on below "b", whose value is a number, so there is nothing to descend
    // into.
    EXPECT_EQ(FlightCheckStrictJSON::keyOrder("{\"a\":{\"b\":1}}", {"a", "b", "c"}), std::nullopt);
}

TEST(StrictJSON, OutlineGivesMemberTextsAndObjectKeysInOnePass) {
    const auto outline = FlightCheckStrictJSON::outline(
        R"( {"b":"t\u00e9xt","a":{"y":1,"x":{"z":2}},"c":[1,"s"],"d":null} )");
    ASSERT_TRUE(outline);
    ASSERT_EQ(outline->members.size(), 4u);
    EXPECT_EQ(outline->members[0].key, "b");
    EXPECT_EQ(outline->members[0].text, "t\xc3\xa9xt");
    // A member has text only if its value is a string and keys only if it is an object. For the
    // array and the null both stay unset, so a caller can't tell those two apart from these
    // fields.
    EXPECT_FALSE(outline->members[0].keys);
    // Only the object's own keys are listed, in document order; "z" lies one level deeper and
    // doesn't appear.
    EXPECT_EQ(outline->members[1].keys, (std::vector<std::string>{"y", "x"}));
    EXPECT_FALSE(outline->members[1].text);
    EXPECT_FALSE(outline->members[2].text || outline->members[2].keys);
    EXPECT_FALSE(outline->members[3].text || outline->members[3].keys);
    EXPECT_TRUE(FlightCheckStrictJSON::outline("{}"));
    // The nested duplicate and the bad escape show that the values are checked in full, not just
    // the top-level keys.
    for (const std::string refused : {"", "[]", "\"s\"", "{\"a\":1,\"a\":2}", "{\"a\":1} x", "{\"a\":{\"b\":1,\"b\":2}}",
                                      "{\"a\":\"\\x\"}", "{\"a\":01}"}) {
        EXPECT_FALSE(FlightCheckStrictJSON::outline(refused)) << refused;
    }
}

// Long strings are crossed sixteen bytes at a time: a control byte, quotation mark, backslash or
// non-ASCII byte must be seen wherever it stands.
TEST(StrictJSON, LongStringsAreReadWhereverTheSpecialByteStands) {
    // 100 bytes make six blocks of sixteen and four left over. Moving the special byte through all
    // positions therefore meets each offset within a block as well as the shorter tail.
    const std::string plain(100, 'k');
    for (std::size_t at = 0; at < plain.size(); ++at) {
        std::string control = plain;
        control[at] = '\x1f';
        EXPECT_FALSE(FlightCheckStrictJSON::isValid("\"" + control + "\""));
        std::string early = plain;
        // The early quotation mark closes the string, and what follows it is trailing content. A
        // reader that missed the mark would accept the document.
        early[at] = '"';
        EXPECT_FALSE(FlightCheckStrictJSON::isValid("\"" + early + "\""));
        std::string escaped = plain;
        // One character is replaced by a six-character escape, so everything behind it shifts
        // against the block borders. The decoded text must still match on both sides of the é.
        escaped.replace(at, 1, "\\u00e9");
        const auto outline = FlightCheckStrictJSON::outline("{\"k\":\"" + escaped + "\"}");
        ASSERT_TRUE(outline);
        EXPECT_EQ(outline->members[0].text, plain.substr(0, at) + "\xc3\xa9" + plain.substr(at + 1));
        std::string utf8 = plain;
        utf8.replace(at, 1, "\xc3\xa9");
        EXPECT_TRUE(FlightCheckStrictJSON::isValid("\"" + utf8 + "\""));
        // Overwrites the first byte of the é just inserted and leaves its second, 0xa9. The byte
        // 0xff can't occur in UTF-8, so the string must be refused at each position.
        utf8.replace(at, 1, "\xff");
        EXPECT_FALSE(FlightCheckStrictJSON::isValid("\"" + utf8 + "\""));
    }
    // The untouched string must pass; otherwise the refusals above would prove nothing.
    EXPECT_TRUE(FlightCheckStrictJSON::isValid("\"" + plain + "\""));
}

}  // namespace
}  // namespace gw
