#include "engine/Checks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/engine/CheckTestLists.h"

namespace gw {
namespace {

using testing::dissected;
using testing::kindsOf;
using testing::testLists;
using Kind = Signal::Kind;

std::optional<std::string> detailOf(const std::vector<Signal>& signals, Kind kind) {
    for (const auto& signal : signals)
        if (signal.kind == kind) return signal.detail;
    return std::nullopt;
}

TEST(Checks, KnownBadWalksFromTheHostDownToTheSite) {
    struct Case {
        std::string link;
        std::optional<std::string> entry;
    };
    const std::vector<Case> cases = {
        {"https://bad.test/", "bad.test"},
        {"https://www.bad.test/x", "bad.test"},
        {"https://a.b.sub.bad.test/", "sub.bad.test"},  // the longer listed name wins
        {"https://notbad.test/", std::nullopt},
        {"https://bad.test.example/", std::nullopt},
        {"https://shop.co.uk/", std::nullopt},          // a listed public suffix never matches below it
        {"http://203.0.113.7/", "203.0.113.7"},
        {"http://3405803783/", "203.0.113.7"},          // the same address written as one number
        {"http://0xcb.0.0x71.7/", "203.0.113.7"},
        {"http://203.0.113.07/", "203.0.113.7"},
        {"http://203.0.113.6/", "203.0.113.6"},          // listed as 3405803782
        {"http://3405803782/", "3405803782"},            // listed exactly as written
        {"http://203.0.113.8/", std::nullopt},
        {"http://[2001:db8::1]/", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto signals = Checks::run(dissected(c.link), testLists());
        EXPECT_EQ(detailOf(signals, Kind::knownBad), c.entry) << c.link;
    }
}

TEST(Checks, LookalikeCharactersInHostLabels) {
    struct Case {
        std::string link;
        std::optional<std::string> detail;
    };
    const std::vector<Case> cases = {
        {"https://аррӏе.test/", "“аррӏе” contains look-alike characters."},       // Cyrillic only
        {"https://pаypal-x.test/", "“pаypal-x” mixes alphabets that look alike."},  // Cyrillic а among Latin
        {"https://xn--80ak6aa92e.test/", "“аррӏе” contains look-alike characters."},
        {"https://münchen.test/", std::nullopt},                                    // accented Latin only
        {"https://łodz.test/", "“łodz” contains look-alike characters."},           // l with stroke
        {"https://g00gle.test/", std::nullopt},                                     // ASCII never counts here
        {"https://rnicrosoft.test/", std::nullopt},
        {"https://xn--99999999999.test/", std::nullopt},                            // undecodable: not examined
        {"https://例え.test/", std::nullopt},
        {"https://www.ok.test/", std::nullopt},
        // Labels past the eighth are examined like the first ones.
        {"https://a.b.c.d.e.f.g.h.i.аррӏе.test/", "“аррӏе” contains look-alike characters."},
        {"https://a.b.c.d.e.f.g.h.i.j.k.ok.test/", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto signals = Checks::run(dissected(c.link), testLists());
        EXPECT_EQ(detailOf(signals, Kind::confusableCharacters), c.detail) << c.link;
        for (const auto& s : signals) {
            if (s.kind == Kind::confusableCharacters) {
                EXPECT_EQ(s.explanation, "Some characters in this address are not what they appear to be.");
            }
        }
    }
}

// Accented Latin letters are no disguise, even where the table swaps one accent for a look-alike
// (the caron for the breve, the cedilla for the comma below); a look-alike letter still is.
TEST(Checks, AccentedLatinLettersAreNoLookalikes) {
    struct Case {
        std::string label;
        bool signal;
    };
    const std::vector<Case> cases = {
        {"münchen", false},  {"français", false}, {"šachy", false},
        {"pãoemaçã", false}, {"crème", false},    {"řeka-ţară-şah-žal-čaj", false},
        {"раypal", true},    // Cyrillic р and а among Latin letters
        {"аpple", true},     // Cyrillic а
        {"ѕсоре", true},     // Cyrillic only
        {"ɡoogle", true},    // Latin script g
        {"łodz", true},      // l with stroke
        {"ıbm", true},       // dotless i
    };
    for (const auto& c : cases) {
        const auto signals = Checks::run(dissected("https://" + c.label + ".test/"), testLists());
        EXPECT_EQ(detailOf(signals, Kind::confusableCharacters).has_value(), c.signal) << c.label;
        const auto analysis = ConfusableSkeleton::analyze(c.label);
        ASSERT_TRUE(analysis) << c.label;
        // A label of one alphabet raises the signal through the mark alone.
        if (c.label != "раypal" && c.label != "аpple") {
            EXPECT_EQ(analysis->mappedNonASCII, c.signal) << c.label;
        }
    }
}

TEST(Checks, UserInformationIPHostAndShortener) {
    const auto withIP = Checks::run(dissected("http://user:pw@203.0.113.9/"), testLists());
    ASSERT_EQ(kindsOf(withIP), (std::vector<Kind>{Kind::userInfoTrick, Kind::ipHost}));
    EXPECT_EQ(withIP[0].explanation, "The name before the @ is decoration — this link actually goes to 203.0.113.9.");
    EXPECT_EQ(withIP[0].detail, "user:pw");
    EXPECT_EQ(withIP[1].explanation, "This link goes to a raw network address, not a named site.");
    EXPECT_EQ(withIP[1].detail, "203.0.113.9");

    const auto named = Checks::run(dissected("https://@www.ok.test/"), testLists());
    ASSERT_EQ(kindsOf(named), std::vector<Kind>{Kind::userInfoTrick});  // an empty user name counts
    EXPECT_EQ(named[0].explanation, "The name before the @ is decoration — this link actually goes to ok.test.");
    EXPECT_EQ(named[0].detail, "");

    const auto shortened = Checks::run(dissected("https://www.short.test/abc"), testLists());
    ASSERT_EQ(kindsOf(shortened), std::vector<Kind>{Kind::shortener});
    EXPECT_EQ(shortened[0].detail, "short.test");
    EXPECT_EQ(shortened[0].explanation, "This link hides its destination behind a shortener.");

    EXPECT_TRUE(Checks::run(dissected("https://ok.test/short.test/abc"), testLists()).empty());
    EXPECT_TRUE(Checks::run(dissected("https://en.ok.test/wiki/Punycode"), testLists()).empty());
}

TEST(Checks, RunsTheTestsInTheirOrder) {
    // Known-bad (listed address), embedded destination, brand in the user information, user
    // information and IP host, all on one link.
    const auto signals = Checks::run(dissected("http://paypal@3405803783/?u=https://other.test/"), testLists());
    ASSERT_EQ(kindsOf(signals), (std::vector<Kind>{Kind::knownBad, Kind::embeddedDestination, Kind::lookalikeBrand,
                                                   Kind::userInfoTrick, Kind::ipHost}));
    EXPECT_EQ(signals[1].explanation, "This link includes another website’s address and may send you to other.test.");
    EXPECT_EQ(signals[1].detail, "other.test");

    // Known-bad, brand, look-alike and shortener on a host.
    const auto host = Checks::run(dissected("https://pаypal.evil.test/"), testLists());
    EXPECT_EQ(kindsOf(host),
              (std::vector<Kind>{Kind::knownBad, Kind::lookalikeBrand, Kind::confusableCharacters, Kind::shortener}));
}

TEST(Checks, EmbeddedDestinationIsNamedByItsUnicodeHost) {
    // The other site is named as its own dissection would name it: Unicode letters for a name
    // (however the link spells it), the address itself for an IP host.
    struct Case {
        std::string link;
        std::string named;
    };
    const std::vector<Case> cases = {
        {"https://a.example/?next=https://WWW.XN--BCHER-KVA.Example./x", "www.bücher.example"},
        {"https://a.example/go/https://B%C3%BCcher.example/", "bücher.example"},
        {"https://a.example/?url=http://3405803781/", "3405803781"},
        {"https://a.example/#https://[2001:DB8::1]:8443/", "[2001:db8::1]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        const auto signals = Checks::run(dissected(c.link), testLists());
        EXPECT_EQ(detailOf(signals, Kind::embeddedDestination), c.named);
        const auto found = Checks::embeddedDestination(dissected(c.link), testLists().psl());
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->unicodeHost, c.named);
    }
}

TEST(Checks, EmptyListsFindOnlyWhatNeedsNoList) {
    const ThreatLists& empty = ThreatLists::empty();
    EXPECT_TRUE(Checks::run(dissected("https://paypal.evil.test/", empty), empty).empty());
    EXPECT_EQ(kindsOf(Checks::run(dissected("http://u@[::1]/?next=a.test", empty), empty)),
              (std::vector<Kind>{Kind::embeddedDestination, Kind::userInfoTrick, Kind::ipHost}));
}

}  // namespace
}  // namespace gw
