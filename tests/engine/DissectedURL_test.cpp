#include "engine/DissectedURL.h"

#include <gtest/gtest.h>

#include "engine/PublicSuffixList.h"

namespace gw {
namespace {

const PublicSuffixList& testList() {
    static const PublicSuffixList list({"com", "de", "co.uk", "example"}, {}, {});
    return list;
}

DissectedURL dissected(const char* text) {
    const auto link = WebURL::parse(text);
    EXPECT_TRUE(link) << text;
    return link ? DissectedURL::dissect(*link, testList()) : DissectedURL{};
}

TEST(DissectedURL, CopiesTheLinkAndAddsWhatTheChecksNeed) {
    const auto link = WebURL::parse("HTTPS://Bob:S%65cret@Shop.Example.CO.UK.:8443/a%20b?q=1#top");
    ASSERT_TRUE(link);
    const DissectedURL d = DissectedURL::dissect(*link, testList());
    EXPECT_EQ(d.original, link->original);
    EXPECT_EQ(d.url, link->url);
    EXPECT_EQ(d.scheme, "https");
    EXPECT_EQ(d.host, "shop.example.co.uk");
    EXPECT_EQ(d.unicodeHost, "shop.example.co.uk");
    EXPECT_EQ(d.registrableDomain, "example.co.uk");
    EXPECT_EQ(d.hostLabels, (std::vector<std::string>{"shop", "example", "co", "uk"}));
    EXPECT_FALSE(d.isIPHost);
    EXPECT_TRUE(d.hasUserInfo);
    EXPECT_EQ(d.userInfo, "Bob:Secret");
    EXPECT_EQ(d.path, "/a b");
    EXPECT_EQ(d.query, "q=1");
    EXPECT_EQ(d.fragment, "top");
}

TEST(DissectedURL, UserInformation) {
    EXPECT_EQ(dissected("https://bob@a.com/").userInfo, "bob");
    EXPECT_EQ(dissected("https://bob:@a.com/").userInfo, "bob:");
    EXPECT_EQ(dissected("https://a%40b:p%3Aw@a.com/").userInfo, "a@b:p:w");
    const DissectedURL empty = dissected("https://@a.com/");
    EXPECT_TRUE(empty.hasUserInfo);
    EXPECT_EQ(empty.userInfo, "");
    const DissectedURL none = dissected("https://a.com/");
    EXPECT_FALSE(none.hasUserInfo);
    EXPECT_FALSE(none.userInfo);

    // A password without a user name is ignored.
    WebURL passwordOnly = *WebURL::parse("https://a.com/");
    passwordOnly.password = "secret";
    EXPECT_FALSE(DissectedURL::dissect(passwordOnly, testList()).hasUserInfo);
}

TEST(DissectedURL, IPHosts) {
    for (const char* text : {"http://127.0.0.1/", "http://0x7f.1/", "http://2130706433/", "http://[::1]:80/"}) {
        const DissectedURL d = dissected(text);
        EXPECT_TRUE(d.isIPHost) << text;
        EXPECT_FALSE(d.registrableDomain) << text;
        EXPECT_EQ(d.unicodeHost, d.host) << text;
    }
}

TEST(DissectedURL, CarriesTheAddressOfALegacyIPv4Host) {
    const std::optional<std::uint32_t> loopback = 0x7F000001;
    EXPECT_EQ(dissected("http://127.0.0.1/").ipv4Address, loopback);
    EXPECT_EQ(dissected("http://0x7f.1/").ipv4Address, loopback);
    EXPECT_EQ(dissected("http://2130706433/").ipv4Address, loopback);
    EXPECT_EQ(dissected("http://0177.0.0.01/").ipv4Address, loopback);
    EXPECT_FALSE(dissected("http://[::1]/").ipv4Address);
    EXPECT_FALSE(dissected("http://[::ffff:127.0.0.1]/").ipv4Address);
    EXPECT_FALSE(dissected("http://shop.example.co.uk/").ipv4Address);
}

TEST(DissectedURL, PublicSuffixHostHasNoRegistrableDomain) {
    const DissectedURL d = dissected("https://co.uk/");
    EXPECT_FALSE(d.isIPHost);
    EXPECT_FALSE(d.registrableDomain);
    EXPECT_EQ(dissected("https://a.b.c.de/").registrableDomain, "c.de");
}

TEST(DissectedURL, UnicodeHostDecodesPunycodeLabels) {
    const DissectedURL d = dissected("https://WWW.xn--mnchen-3ya.de/");
    EXPECT_EQ(d.host, "www.xn--mnchen-3ya.de");
    EXPECT_EQ(d.unicodeHost, "www.m\xc3\xbcnchen.de");
    EXPECT_EQ(d.registrableDomain, "xn--mnchen-3ya.de");
}

TEST(DissectedURL, UndecodableLabelStaysAsWritten) {
    // Built by hand: whether such a label passes host canonicalisation is not this test's concern.
    WebURL link = *WebURL::parse("https://a.com/");
    link.host = "xn--99999999999999999999.xn--mnchen-3ya.com";
    link.displayHost = "xn--99999999999999999999.xn--mnchen-3ya.com";
    const DissectedURL d = DissectedURL::dissect(link, testList());
    EXPECT_EQ(d.unicodeHost, "xn--99999999999999999999.m\xc3\xbcnchen.com");
}

TEST(DissectedURL, EqualWhenEveryFieldIsEqual) {
    EXPECT_EQ(dissected("https://a.com/x"), dissected("https://a.com/x"));
    EXPECT_NE(dissected("https://a.com/x"), dissected("https://a.com/y"));
}

}  // namespace
}  // namespace gw
