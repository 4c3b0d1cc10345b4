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
