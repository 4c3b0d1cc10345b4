#include "engine/EncodedURLText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gw {
namespace {

TEST(EncodedURLText, PercentDecodingRepeatsUpToFourPasses) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"plain text", "plain text"},
        {"%41", "A"},
        {"%2541", "A"},                 // twice over
        {"%252541", "A"},               // three times over
        {"%25252541", "A"},             // four times over
        {"%2525252541", "%41"},         // five times over: one level left after four passes
        {"100%", "100%"},               // a lone percent sign stays
        {"%zz and %4", "%zz and %4"},   // not an escape
        {"%ff", "\xEF\xBF\xBD"},        // the byte FF is no UTF-8: replacement character
        {"%C3%A9t%C3%A9", "été"},
        {"a%2", "a%2"},
        {"%E2%82", "\xEF\xBF\xBD"},     // a truncated sequence becomes one replacement character
    };
    for (const auto& c : cases) EXPECT_EQ(EncodedURLText::percentDecoded(c.input), c.expected) << c.input;
}

TEST(EncodedURLText, FindsAbsoluteAddressesInOrder) {
    struct Case {
        std::string input;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"no address here", {}},
        {"see (https://evil.test/a), then more", {"https://evil.test/a"}},
        {"HTTPS://Evil.Test/x\"rest", {"HTTPS://Evil.Test/x"}},
        {"http://one.test/ https://two.test/", {"http://one.test/", "https://two.test/"}},
        {"http://", {"http://"}},
        {"go https%3A%2F%2Fevil.test%2Fp.", {"https://evil.test/p"}},
        {"x=http://a.test/?u=https://b.test/", {"http://a.test/?u=https://b.test/"}},
        {"<http://a.test/>'http://b.test/'", {"http://a.test/", "http://b.test/"}},
        {"http://a.test/\u3000http://b.test/", {"http://a.test/", "http://b.test/"}},  // ideographic space
        {"http://a.test/;,.)]}", {"http://a.test/"}},
        {"hxxp://a.test/ httpss://b.test/", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(EncodedURLText::absoluteWebURLs(c.input), c.expected) << c.input;
}

TEST(EncodedURLText, NormalisesParameterNames) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"Redirect-URL", "redirect_url"},
        {"return.url", "return_url"},
        {"params[next]", "next"},
        {"data[redirect][url]", "url"},
        {"%2Fnext", "next"},
        {"+url+", "url"},
        {"a[]", ""},
        {"NEXT", "next"},
        {" \tnext\n", "next"},
        {"a/b\\c", "c"},
        {"//", "//"},
        {"[[u]]", "u"},
        {"\u212Aey", "key"},  // Kelvin sign lower-cases to k
    };
    for (const auto& c : cases) EXPECT_EQ(EncodedURLText::normalizedParameterName(c.input), c.expected) << c.input;
}

TEST(EncodedURLText, TrimsUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(EncodedURLText::trimmed("\u00A0 x y\u2029\r\n"), "x y");
    EXPECT_EQ(EncodedURLText::trimmed("\u200Bx"), "\u200Bx");  // a format character is not white space
    EXPECT_EQ(EncodedURLText::trimmed(" \n "), "");
}

}  // namespace
}  // namespace gw
