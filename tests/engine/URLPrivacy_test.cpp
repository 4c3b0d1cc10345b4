#include "engine/URLPrivacy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gw {
namespace {

TEST(URLPrivacy, KeepsOnlySchemeAndRegistrableDomain) {
    const char* link = "HTTPS://user:pass@a.b.example.co.uk:8443/p/q?x=1#frag";
    EXPECT_EQ(URLPrivacy::redactedForStorage(link), "https://example.co.uk/");
    EXPECT_EQ(URLPrivacy::publicRegistrableDomain(link), "example.co.uk");
    EXPECT_EQ(URLPrivacy::redactedForStorage("https://u:p@a.b.example.co.uk:8443/p?q#f"), "https://example.co.uk/");
    EXPECT_EQ(URLPrivacy::redactedForStorage("http://WWW.Shop.COM./cart"), "http://shop.com/");
}

TEST(URLPrivacy, SuffixMissingFromTheBuiltInListFallsBackToTheLastLabel) {
    EXPECT_EQ(URLPrivacy::redactedForStorage("https://www.shop.co.nz/x"), "https://co.nz/");
    EXPECT_EQ(URLPrivacy::publicRegistrableDomain("https://www.shop.co.nz/x"), "co.nz");
}

TEST(URLPrivacy, Placeholders) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://127.0.0.1/admin", "[web link]"},
        {"http://[::1]:8080/", "[web link]"},
        {"http://0x7f.1/", "[web link]"},
        {"http://localhost/", "[web link]"},
        {"http://localhost:3000/x", "[web link]"},
        {"https://co.uk/", "[web link]"},
        // The last two labels of 1.2.3.4.5 read as an address: no domain is kept.
        {"http://1.2.3.4.5/", "[web link]"},
        {"ftp://example.com/", "[invalid web link]"},
        {"example.com/path", "[invalid web link]"},
        {"", "[invalid web link]"},
        {" https://example.com/", "[invalid web link]"},
        {"[web link]", "[invalid web link]"},
        {"[invalid web link]", "[invalid web link]"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(URLPrivacy::redactedForStorage(input), expected) << input;
        EXPECT_FALSE(URLPrivacy::publicRegistrableDomain(input)) << input;
    }
}

TEST(URLPrivacy, RedactionIsStableOverACorpus) {
    const std::vector<std::string> corpus = {
        "https://u:p@a.b.example.co.uk:8443/p?q#f",
        "HTTP://Us%65r:p%40ss@EXAMPLE.com.:65535/%41?#",
        "https://www.shop.co.nz/",
        "https://xn--mnchen-3ya.de/",
        "https://%D0%BF%D1%80%D0%B8%D0%BC%D0%B5%D1%80.com/",
        "https://a.com/?f[0]=a|b",
        "https://login.microsoftonline.com.evil.io/path",
        "http://256.1.1.1/",
        "http://1.2.3.4.5/",
        "http://127.0.0.1/",
        "https://example/",
        "https://a.example/",
        "https://com/",
        "https://example.com/",
        "http://a.com\\@b.com/",
        "mailto:a@b.com",
        "[web link]",
        "[invalid web link]",
        "",
    };
    for (const auto& text : corpus) {
        const std::string once = URLPrivacy::redactedForStorage(text);
        const std::string twice = URLPrivacy::redactedForStorage(once);
        if (once == "[web link]") {
            EXPECT_EQ(twice, "[invalid web link]") << text;
        } else {
            EXPECT_EQ(twice, once) << text;
        }
        EXPECT_EQ(URLPrivacy::publicRegistrableDomain(once), URLPrivacy::publicRegistrableDomain(text)) << text;
        if (const auto domain = URLPrivacy::publicRegistrableDomain(text)) {
            EXPECT_NE(once.find("://" + *domain + "/"), std::string::npos) << text;
        }
    }
}

}  // namespace
}  // namespace gw
