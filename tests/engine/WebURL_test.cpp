#include "engine/WebURL.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gw {
namespace {

using namespace std::string_literals;

TEST(WebURL, SplitsAndDecodesEveryField) {
    const auto link = WebURL::parse("HTTP://Us%65r:p%40ss@EXAMPLE.com.:65535/%41?#");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->original, "HTTP://Us%65r:p%40ss@EXAMPLE.com.:65535/%41?#");
    EXPECT_EQ(link->scheme, "http");
    EXPECT_EQ(link->host, "example.com");
    EXPECT_EQ(link->displayHost, "example.com");
    EXPECT_EQ(link->user, "User");
    EXPECT_EQ(link->password, "p@ss");
    EXPECT_EQ(link->path, "/A");
    EXPECT_EQ(link->query, "");
    EXPECT_EQ(link->fragment, "");
}

TEST(WebURL, AbsentAndEmptyParts) {
    const auto bare = WebURL::parse("https://a.com");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->path, "");
    EXPECT_FALSE(bare->query);
    EXPECT_FALSE(bare->fragment);
    EXPECT_FALSE(bare->user);
    EXPECT_FALSE(bare->password);

    const auto bareQuery = WebURL::parse("https://a.com/x?");
    ASSERT_TRUE(bareQuery);
    EXPECT_EQ(bareQuery->path, "/x");
    EXPECT_EQ(bareQuery->query, "");
    EXPECT_FALSE(bareQuery->fragment);

    const auto userOnly = WebURL::parse("https://bob@a.com/");
    ASSERT_TRUE(userOnly);
    EXPECT_EQ(userOnly->user, "bob");
    EXPECT_FALSE(userOnly->password);

    const auto emptyUser = WebURL::parse("https://@a.com/");
    ASSERT_TRUE(emptyUser);
    EXPECT_EQ(emptyUser->user, "");

    const auto escapedColon = WebURL::parse("https://a%3Ab:c@a.com/");
    ASSERT_TRUE(escapedColon);
    EXPECT_EQ(escapedColon->user, "a:b");
    EXPECT_EQ(escapedColon->password, "c");
}

TEST(WebURL, CapitalsAndTrailingDots) {
    const auto link = WebURL::parse("HTTPS://WWW.Example.COM../Path");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->scheme, "https");
    EXPECT_EQ(link->host, "www.example.com");
    EXPECT_EQ(link->displayHost, "www.example.com");
    EXPECT_EQ(link->original, "HTTPS://WWW.Example.COM../Path");
    EXPECT_EQ(link->path, "/Path");
}

TEST(WebURL, ByteBound) {
    const std::string head = "https://a.com/";
    const std::string exact = head + std::string(WebURL::maxBytes - head.size(), 'a');
    ASSERT_EQ(exact.size(), 16384u);
    const auto accepted = WebURL::parse(exact);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->url.size(), 16384u);
    EXPECT_FALSE(WebURL::parse(exact + "a"));

    // Counted in UTF-8 bytes, not in characters: 8,186 letters make 16,385 bytes.
    std::string wide = head;
    for (int i = 0; i < 8185; ++i) wide += "\xc3\xa9";
    wide += "a";
    ASSERT_EQ(wide.size(), 16385u);
    EXPECT_FALSE(WebURL::parse(wide));

    // Within the bound as written, but its percent-encoded form outgrows it.
    const std::string spaced = head + std::string(WebURL::maxBytes - head.size() - 2, 'a') + "|b";
    ASSERT_EQ(spaced.size(), 16384u);
    EXPECT_FALSE(WebURL::parse(spaced));
    const std::string unicodeUser = "https://\xc3\xa9@a.com/" + std::string(WebURL::maxBytes - 17, 'a');
    ASSERT_EQ(unicodeUser.size(), 16384u);
    EXPECT_FALSE(WebURL::parse(unicodeUser));
    EXPECT_TRUE(WebURL::parse(unicodeUser.substr(0, unicodeUser.size() - 4)));
}

TEST(WebURL, RefusesWhiteSpaceControlsAndFormatCharacters) {
    const std::vector<std::string> refused = {
        "",
        " https://a.com/",
        "https://a.com/\n",
        "https://a.com/\t",
        "https://a.com/a\tb",
        "https://a.com/a\rb",
        "https://a.com/\xc2\xa0",             // no-break space at the end
        "\xe3\x80\x80https://a.com/",          // ideographic space at the start
        "https://a.com/\xe2\x80\xa8",          // line separator at the end
        "https://a.com/a\xe2\x80\x8b",         // zero-width space
        "https://a.com/\xe2\x80\x8e" "a",      // left-to-right mark
        "\xef\xbb\xbfhttps://a.com/",          // byte-order mark
        "https://a.com/\xe2\x80\xae" "a",      // right-to-left override
        "https://a.com/a\x7f",
        "https://a.com/a\xc2\x85",             // next line
        "https://a.com/\xff",                  // not UTF-8
        "https://a.com/\xc3",                  // cut-off sequence
        "https://a.com/a\0b"s,
    };
    for (const auto& text : refused) EXPECT_FALSE(WebURL::parse(text)) << text;
}

TEST(WebURL, PercentEscapes) {
    const auto link = WebURL::parse("https://a.com/%41%2f%7a");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->path, "/A/z");
    for (const char* text : {"https://a.com/%", "https://a.com/%4", "https://a.com/%zz", "https://a.com/%4g/",
                             "https://a.com/?q=%", "https://a.com/#%g0"}) {
        EXPECT_FALSE(WebURL::parse(text)) << text;
    }
}

TEST(WebURL, DecodedNulStaysInsideTheField) {
    const auto link = WebURL::parse("https://a.com/a%00b?x%00y#f%00g");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->path, "/a\0b"s);
    EXPECT_EQ(link->query, "x\0y"s);
    EXPECT_EQ(link->fragment, "f\0g"s);
    const auto user = WebURL::parse("https://u%00v:p%00q@a.com/");
    ASSERT_TRUE(user);
    EXPECT_EQ(user->user, "u\0v"s);
    EXPECT_EQ(user->password, "p\0q"s);
    EXPECT_FALSE(WebURL::parse("https://a%00b.com/"));
}

TEST(WebURL, EscapesThatAreNotUTF8StayEscaped) {
    const auto link = WebURL::parse("https://a.com/%FF%41?%C3%A9");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->path, "/%FF%41");
    EXPECT_EQ(link->query, "\xc3\xa9");
    EXPECT_FALSE(WebURL::parse("https://%FF.com/"));
}

TEST(WebURL, SchemesAndHosts) {
    const std::vector<std::string> refused = {
        "ftp://a.com/",        "javascript:alert(1)", "a.com/path",          "//a.com/",
        "http:a.com",          "http:/a.com",         "http://",             "http:///path",
        "https://u@/",         "http://a_b.com/",     "http://a.com:0/",     "http://a.com:65536/",
        "http://a.com:99999999999999999999/",         "http://[v1.x]/",      "http://[::1/",
        "http://a b.com/",     "http://a.com\\@b.com/",                      "http://a.com/\\x",
        "http://%3A%3A1/",     "ht%74p://a.com/",
        "mailto:a@b.com",      "https://a.com:80:80/",
        "httpx://a.com/",      "htps://a.com/",       "h.tp://a.com/",       "http-://a.com/",
    };
    for (const auto& text : refused) EXPECT_FALSE(WebURL::parse(text)) << text;

    const std::vector<std::string> accepted = {
        "http://a.com:65535/", "http://a.com:1/", "http://a.com:/", "https://a.com:00443/", "hTTpS://a.com",
        "http://127.0.0.1/",   "http://0x7f.1/",  "http://[::1]/",  "https://a.com/?f[0]=a|b",
    };
    for (const auto& text : accepted) EXPECT_TRUE(WebURL::parse(text)) << text;
}

TEST(WebURL, IPv6LiteralKeepsItsBrackets) {
    const auto link = WebURL::parse("http://[2001:DB8::1]:8080/x");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->host.front(), '[');
    EXPECT_EQ(link->host.back(), ']');
    EXPECT_NE(link->host.find(':'), std::string::npos);
    EXPECT_EQ(link->displayHost, "[2001:db8::1]");
}

TEST(WebURL, PercentEncodedHostReachesTheCanonicaliser) {
    const auto cyrillic = WebURL::parse("https://%D0%BF%D1%80%D0%B8%D0%BC%D0%B5%D1%80.com/");
    ASSERT_TRUE(cyrillic);
    EXPECT_EQ(cyrillic->host.rfind("xn--", 0), 0u) << cyrillic->host;
    EXPECT_EQ(cyrillic->displayHost, "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80.com");

    const auto letters = WebURL::parse("https://%41.com/");
    ASSERT_TRUE(letters);
    EXPECT_EQ(letters->host, "a.com");
    EXPECT_EQ(letters->displayHost, "a.com");
}

TEST(WebURL, UnicodeHostsAreAcceptedInTheirASCIIForm) {
    struct Case {
        std::string text;
        std::string host;
        std::string displayHost;
        std::string url;
    };
    const std::vector<Case> cases = {
        // Cyrillic letters throughout
        {"https://\xd0\x9f\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80.\xd1\x80\xd1\x84/", "xn--e1afmkfd.xn--p1ai",
         "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80.\xd1\x80\xd1\x84",
         "https://%D0%9F%D1%80%D0%B8%D0%BC%D0%B5%D1%80.%D1%80%D1%84/"},
        // one Cyrillic letter among Latin ones
        {"https://p\xd0\xb0ypal.com/login", "xn--pypal-4ve.com", "p\xd0\xb0ypal.com", "https://p%D0%B0ypal.com/login"},
        // full-width capitals map to plain letters; the display host keeps them, lower-cased
        {"https://\xef\xbc\xa5xample.com/", "example.com", "\xef\xbd\x85xample.com", "https://%EF%BC%A5xample.com/"},
        // an ideographic full stop separates labels
        {"https://example\xe3\x80\x82" "com/", "example.com", "example\xe3\x80\x82" "com", "https://example%E3%80%82com/"},
        {"https://M\xc3\xbcnchen.de:8443/stra\xc3\x9f" "e?q=\xc3\xa9#\xc3\xa9", "xn--mnchen-3ya.de", "m\xc3\xbcnchen.de",
         "https://M%C3%BCnchen.de:8443/stra%C3%9Fe?q=%C3%A9#%C3%A9"},
    };
    for (const auto& c : cases) {
        const auto link = WebURL::parse(c.text);
        ASSERT_TRUE(link) << c.text;
        EXPECT_EQ(link->original, c.text);
        EXPECT_EQ(link->host, c.host) << c.text;
        EXPECT_EQ(link->displayHost, c.displayHost) << c.text;
        EXPECT_EQ(link->url, c.url) << c.text;
    }

    // Only the non-ASCII bytes of the authority are encoded: an ASCII character the authority
    // does not allow still refuses the link, and so does a Unicode character that would become
    // a space, "/", "@" or ":" in the host.
    const std::vector<std::string> refused = {
        "https://\xd0\xbf\xd1\x80 .com/",              // raw space in the host
        "https://\xd0\xbf\xd1\x80<.com/",
        "https://a\xe3\x80\x80" "b.com/",                // ideographic space
        "https://a\xc2\xa0" "b.com/",                     // no-break space
        "https://evil.com\xef\xbc\x8fgood.com/",        // full-width solidus
        "https://good.com\xef\xbc\xa0" "evil.com/",      // full-width commercial at
        "https://a.com\xef\xbc\x9a" "80/",               // full-width colon
        "https://a.com:8\xd9\xa0/",                      // Arabic-Indic digit in the port
        "http://[::1\xc3\xa9]/",
        "https://\xd0\xbf\xd1\x80.com\\@a.com/",
    };
    for (const auto& text : refused) EXPECT_FALSE(WebURL::parse(text)) << text;
}

TEST(WebURL, UnicodeUserInformationIsKeptDecoded) {
    const auto link = WebURL::parse(
        "https://\xd0\xbf\xd0\xbe\xd0\xbb\xd1\x8c:\xc3\xa9t\xc3\xa9@\xd0\xbf\xd1\x80.com/");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->user, "\xd0\xbf\xd0\xbe\xd0\xbb\xd1\x8c");
    EXPECT_EQ(link->password, "\xc3\xa9t\xc3\xa9");
    EXPECT_EQ(link->host, "xn--o1ac.com");
    EXPECT_EQ(link->url, "https://%D0%BF%D0%BE%D0%BB%D1%8C:%C3%A9t%C3%A9@%D0%BF%D1%80.com/");

    const auto asciiHost = WebURL::parse("https://\xd0\xbf\xd0\xbe\xd0\xbb\xd1\x8c@a.com/");
    ASSERT_TRUE(asciiHost);
    EXPECT_EQ(asciiHost->user, "\xd0\xbf\xd0\xbe\xd0\xbb\xd1\x8c");
    EXPECT_FALSE(asciiHost->password);
    EXPECT_EQ(asciiHost->host, "a.com");
}

TEST(WebURL, EncodesWhatRFC3986ForbidsAfterTheHost) {
    const auto link = WebURL::parse("https://a.com/a b\"<>{}^`/\xc3\xa9?f[0]=a|b#x#y");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->path, "/a b\"<>{}^`/\xc3\xa9");
    EXPECT_EQ(link->query, "f[0]=a|b");
    EXPECT_EQ(link->fragment, "x#y");
    EXPECT_EQ(link->url, "https://a.com/a%20b%22%3C%3E%7B%7D%5E%60/%C3%A9?f%5B0%5D=a%7Cb#x%23y");
}

// Links with nothing to encode are taken as written; the part marks must land where the
// encoding layout puts them.
TEST(WebURL, PartMarksOfLinksWithNothingToEncode) {
    struct Case {
        std::string text;
        std::string path;
        std::optional<std::string> query;
        std::optional<std::string> fragment;
        std::string url;
    };
    const std::vector<Case> cases = {
        {"https://a.com/p?q#f", "/p", "q", "f", "https://a.com/p?q#f"},
        {"https://a.com/p#f?x", "/p", std::nullopt, "f?x", "https://a.com/p#f?x"},
        {"https://a.com/p?q?r#f", "/p", "q?r", "f", "https://a.com/p?q?r#f"},
        {"https://a.com/p#f#g", "/p", std::nullopt, "f#g", "https://a.com/p#f%23g"},
        {"https://a.com?x", "", "x", std::nullopt, "https://a.com?x"},
        {"https://a.com#", "", std::nullopt, "", "https://a.com#"},
        {"https://a.com", "", std::nullopt, std::nullopt, "https://a.com"},
    };
    for (const auto& c : cases) {
        const auto link = WebURL::parse(c.text);
        ASSERT_TRUE(link) << c.text;
        EXPECT_EQ(link->path, c.path) << c.text;
        EXPECT_EQ(link->query, c.query) << c.text;
        EXPECT_EQ(link->fragment, c.fragment) << c.text;
        EXPECT_EQ(link->url, c.url) << c.text;
    }
}

// Thousands of path segments outgrow the parser's buffer on the stack and continue on the heap.
TEST(WebURL, ManyPathSegments) {
    std::string path;
    for (int i = 0; i < 5000; ++i) path += "/s";
    const auto link = WebURL::parse("https://a.com" + path + "?q#f");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->path, path);
    EXPECT_EQ(link->query, "q");
    EXPECT_EQ(link->fragment, "f");
}

TEST(WebURL, SerialisedURLParsesToTheSameLink) {
    const std::vector<std::string> links = {
        "HTTP://Us%65r:p%40ss@EXAMPLE.com.:65535/%41?#",
        "https://a.com/a b/\xc3\xa9?q=1 2&r=[x]#frag ment#2",
        "http://[::1]:8080/",
        "https://xn--mnchen-3ya.de/path?x#y",
        "https://%D0%BF%D1%80.com/",
        "https://\xd0\xbf\xd0\xbe\xd0\xbb\xd1\x8c:\xc3\xa9@\xef\xbc\xa5xample.\xd1\x80\xd1\x84./\xc3\xa9?\xc3\xa9#\xc3\xa9",
    };
    for (const auto& text : links) {
        const auto first = WebURL::parse(text);
        ASSERT_TRUE(first) << text;
        const auto again = WebURL::parse(first->url);
        ASSERT_TRUE(again) << first->url;
        EXPECT_EQ(again->url, first->url);
        EXPECT_EQ(again->scheme, first->scheme);
        EXPECT_EQ(again->host, first->host);
        EXPECT_EQ(again->displayHost, first->displayHost);
        EXPECT_EQ(again->user, first->user);
        EXPECT_EQ(again->password, first->password);
        EXPECT_EQ(again->path, first->path);
        EXPECT_EQ(again->query, first->query);
        EXPECT_EQ(again->fragment, first->fragment);
    }
}

TEST(WebURL, EqualityCoversEveryField) {
    const auto a = WebURL::parse("https://a.com/x");
    const auto b = WebURL::parse("https://a.com/x");
    const auto c = WebURL::parse("https://A.com/x");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(*a, *b);
    EXPECT_NE(*a, *c);  // same host, different original
}

TEST(WebURL, HostParseAcceptsWhatTheFullParseAccepts) {
    const std::vector<std::string> texts = {
        "https://www.example.com/account?x=1#top",
        "HTTP://User:Pw@Example.COM.:8080/p%20q?%E2%82%AC#f#g",
        "https://b\xC3\xBC" "cher.example/k\xC3\xA4" "se?\xC3\xA9=1",
        "http://3405803781/admin?next=%2Fdashboard",
        "http://[2001:DB8::1]:443/",
        "https://%65xample.com/",
        "https://a.example/%FF%FE?q=%C3%28",  // escapes that are not UTF-8 stay escaped
        "https://a.example:0/",                 // refused: port
        "https://a.example:65536/",
        "https://exa mple.com/",
        "https://%5B::1%5D/",
        "ftp://a.example/",
        "https:///path",
        "https://a.example/%zz",
        "https://a.example/\\x",
        "https://-a-.example/",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const auto full = WebURL::parse(text);
        const auto host = WebURL::parseHost(text);
        ASSERT_EQ(full.has_value(), host.has_value());
        if (!full) continue;
        EXPECT_EQ(host->host, full->host);
        EXPECT_EQ(host->displayHost, full->displayHost);
    }
}

TEST(WebURL, PlainNamesGiveWhatURIParserGives) {
    // Authorities of unreserved characters alone are read without uriparser; every other one goes
    // through it. Either way the link is the one uriparser's split gives, refused or not.
    const std::vector<std::string> texts = {
        "https://www.example.com/account?x=1#top",
        "HTTPS://WWW.Example.COM./A?B#C",
        "https://a.example../x",
        "https://.a.example/",
        "https://a_b~c-d.example/",
        "https://a.example",
        "https://a.example?q",
        "https://a.example#f?g",
        "http://3405803781/admin",
        "http://0x7f.1/",
        "http://1.2.3.4.5/",
        "http://999.1.1.1/",
        "https://xn--bcher-kva.example/",
        "https://b\xC3\xBC" "cher.example/",   // encoded for uriparser: not a plain name
        "https://%65xample.com/",
        "https://user@a.example/",
        "https://user:pw@a.example:8443/p",
        "https://a.example:/p",
        "https://a.example:0/",
        "https://a.example:80:90/",
        "https://a@b@a.example/",
        "https://[2001:DB8::1]:8080/",
        "https://[v1.x]/",
        "https://a.example/x@y:z!$&'()*+,;=/%41?k=v@w:/?#f@/?",
        "https://?x",
        "https:///p",
        "https://a!b.example/",
        "https://a.example/<>{}|^`\"/ q",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const auto link = WebURL::parse(text);
        EXPECT_EQ(link, WebURL::parseThroughURIParser(text));
        const auto host = WebURL::parseHost(text);
        ASSERT_EQ(host.has_value(), link.has_value());
        if (!link) continue;
        EXPECT_EQ(host->host, link->host);
        EXPECT_EQ(host->displayHost, link->displayHost);
    }
}

}  // namespace
}  // namespace gw
