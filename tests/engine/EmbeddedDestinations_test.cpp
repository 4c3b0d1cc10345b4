#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/Checks.h"
#include "tests/engine/CheckTestLists.h"

namespace gw {
namespace {

using testing::dissected;

std::optional<std::string> embeddedURL(const std::string& link) {
    const auto found = Checks::embeddedDestination(dissected(link), PublicSuffixList::fallback());
    if (!found) return std::nullopt;
    return found->url;
}

TEST(EmbeddedDestinations, FindsAnotherSitesAddress) {
    struct Case {
        std::string link;
        std::optional<std::string> found;
    };
    const std::vector<Case> cases = {
        {"https://a.example/go/https://evil.test/x", "https://evil.test/x"},
        {"https://a.example/#https://evil.test/", "https://evil.test/"},
        {"https://a.example/?q=https%3A%2F%2Fevil.test%2F", "https://evil.test/"},  // first pass, any name
        // Redirect parameters with addresses without a scheme, their names dressed up.
        {"https://a.example/?next=evil.test/p", "https://evil.test/p"},
        {"https://a.example/?Next=evil.test", "https://evil.test"},
        {"https://a.example/?NEXT=evil.test", "https://evil.test"},
        {"https://a.example/?params[next]=evil.test", "https://evil.test"},
        {"https://a.example/?return-url=evil.test", "https://evil.test"},
        {"https://a.example/?Return.URL=evil.test", "https://evil.test"},
        {"https://a.example/?%20redirect_uri+=evil.test", "https://evil.test"},
        {"https://a.example/?data%5Bredirect%5D%5Burl%5D=evil.test", "https://evil.test"},
        {"https://a.example/?%2Fnext=evil.test", "https://evil.test"},
        {"https://a.example/?q=evil.test", std::nullopt},  // not a redirect name
        {"https://a.example/?redirect_url_for_later=evil.test", std::nullopt},
        {"https://a.example/?nexts=evil.test", std::nullopt},
        // Encoded once, twice, three times in the link text.
        {"https://a.example/?next=https%3A%2F%2Fevil.test%2F", "https://evil.test/"},
        {"https://a.example/?next=https%253A%252F%252Fevil.test%252F", "https://evil.test/"},
        {"https://a.example/?next=https%25253A%25252F%25252Fevil.test%25252F", "https://evil.test/"},
        // Scheme-relative values take the link's own scheme.
        {"http://a.example/?goto=//evil.test/a", "http://evil.test/a"},
        {"https://a.example/?goto=//evil.test/a", "https://evil.test/a"},
        {"https://a.example/?next=localhost", std::nullopt},  // a bare word without a dot
        {"https://a.example/?next=203.0.113.5/x", "https://203.0.113.5/x"},
        {"https://a.example/?next=/account", std::nullopt},   // a path on the same site
        {"https://a.example/?next=", std::nullopt},
        {"https://a.example/?next", std::nullopt},
        // The same site is no finding; the test goes on.
        {"https://a.example/?next=https://login.a.example/&u=other.test", "https://other.test"},
        {"https://www.a.co.uk/?next=https://b.a.co.uk/", std::nullopt},
        // First other-site address in the order path, query, fragment, then redirect parameters.
        {"https://a.example/https://first.test/?u=https://second.test/#https://third.test/", "https://first.test/"},
        {"https://a.example/?next=second.test&x=https://first.test/", "https://first.test/"},
        {"https://a.example/?x=1#https://third.test/", "https://third.test/"},
        // The query is decoded before it is split: an escaped ampersand separates parameters.
        {"https://a.example/?next=a.example%2526u%253Dother.test", "https://other.test"},
        {"https://a.example/?next=https://", std::nullopt},  // refused candidates are skipped
        {"https://a.example/plain/path?x=1&y=2", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(embeddedURL(c.link), c.found) << c.link;
}

TEST(EmbeddedDestinations, TrickyAddressesAreReadAsTheFullParseReadsThem) {
    // Embedded addresses whose host is written in unusual ways, on the site a.example. The check
    // names the other site by its Unicode host; the same-site and refused ones give nothing.
    struct Case {
        std::string link;
        std::optional<std::string> named;
    };
    const std::vector<Case> cases = {
        // User information: the host follows the "@".
        {"https://a.example/?next=https%3A%2F%2Fa.example%40other.test%2F", "other.test"},
        {"https://a.example/?next=https://other.test:pw@login.a.example/", std::nullopt},
        {"https://a.example/?next=https://a@b@other.test/", std::nullopt},  // refused
        // Ports.
        {"https://a.example/?next=https://other.test:8443/x", "other.test"},
        {"https://a.example/?next=https://other.test:/x", "other.test"},
        {"https://a.example/?next=https://other.test:99999/", std::nullopt},
        {"https://a.example/?next=https://other.test:80:90/", std::nullopt},
        // IP hosts.
        {"https://a.example/?next=http://[2001:DB8::1]:8080/", "[2001:db8::1]"},
        {"https://a.example/?next=http://[v1.x]/", std::nullopt},
        {"https://a.example/?next=http://0x7f.1/", "0x7f.1"},
        // Escapes left in the address after the link and its query are decoded.
        {"https://a.example/?next=https://%2525256Fther.test/", "other.test"},
        {"https://a.example/?next=https://%252565xample.test/", "example.test"},
        {"https://a.example/?next=https://other%252500.test/", std::nullopt},
        {"https://a.example/?next=https://login.a%25252Eexample/", std::nullopt},
        // Capitals and outer dots.
        {"https://a.example/?next=HTTPS://OTHER.Test./", "other.test"},
        {"https://a.example/?next=https://LOGIN.A.EXAMPLE../&u=x", std::nullopt},
        {"https://a.example/?next=https://.other.test/", "other.test"},
        // Unicode letters, as Punycode or as letters.
        {"https://a.example/?next=https://xn--mnchen-3ya.test/", "münchen.test"},
        {"https://a.example/?next=https://M%C3%BCnchen.test/", "münchen.test"},
        {"https://a.example/?next=https://xn--mnchen-3ya.a.example/", std::nullopt},
        // Names the canonicaliser refuses.
        {"https://a.example/?next=https://-other-.test/", std::nullopt},
        {"https://a.example/?next=https://other!.test/", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const DissectedURL link = dissected(c.link);
        const auto signals = Checks::run(link, testing::testLists());
        std::optional<std::string> named;
        for (const auto& signal : signals) {
            if (signal.kind == Signal::Kind::embeddedDestination) named = signal.detail;
        }
        EXPECT_EQ(named, c.named);
        const auto found = Checks::embeddedDestination(link, testing::testLists().psl());
        ASSERT_EQ(found.has_value(), c.named.has_value());
        if (!found) continue;
        EXPECT_EQ(found->unicodeHost, *c.named);
        // The address the check found parses the same way through uriparser alone.
        const auto again = WebURL::parseThroughURIParser(found->original);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->host, found->host);
    }
}

TEST(EmbeddedDestinations, ParsesAtMost4096Candidates) {
    // Same-site candidates fill the attempts; the foreign address comes last.
    const auto linkWithForeignAt = [](std::size_t position) {
        DissectedURL link = dissected("https://a.example/");
        std::string query;
        for (std::size_t i = 1; i < position; ++i) query += "u=s.a.example&";
        query += "u=other.test";
        link.query = query;
        return link;
    };
    const auto at4096 = Checks::embeddedDestination(linkWithForeignAt(4096), PublicSuffixList::fallback());
    ASSERT_TRUE(at4096.has_value());
    EXPECT_EQ(at4096->host, "other.test");
    EXPECT_FALSE(Checks::embeddedDestination(linkWithForeignAt(4097), PublicSuffixList::fallback()).has_value());

    // The count is shared by both passes: refused first-pass candidates count as well.
    DissectedURL link = dissected("https://a.example/");
    std::string path = "/";
    for (int i = 0; i < 4095; ++i) path += "http://'";
    link.path = path;
    link.query = "next=other.test";
    EXPECT_TRUE(Checks::embeddedDestination(link, PublicSuffixList::fallback()).has_value());
    link.path += "http://'";
    EXPECT_FALSE(Checks::embeddedDestination(link, PublicSuffixList::fallback()).has_value());
}

}  // namespace
}  // namespace gw
