#include "engine/Verdict.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/engine/CheckTestLists.h"

namespace gw {

struct VerdictOrderingProbe {
    static std::vector<Signal> ordered(std::vector<Signal> signals) { return Verdict::ordered(std::move(signals)); }
};

namespace {

using testing::dissected;
using testing::kindsOf;
using testing::SetTrust;
using testing::testLists;
using Kind = Signal::Kind;

TEST(Verdict, KindValuesNeverChange) {
    EXPECT_EQ(static_cast<int>(Kind::knownBad), 0);
    EXPECT_EQ(static_cast<int>(Kind::lookalikeBrand), 1);
    EXPECT_EQ(static_cast<int>(Kind::confusableCharacters), 2);
    EXPECT_EQ(static_cast<int>(Kind::userInfoTrick), 3);
    EXPECT_EQ(static_cast<int>(Kind::shortener), 4);
    EXPECT_EQ(static_cast<int>(Kind::ipHost), 5);
    EXPECT_EQ(static_cast<int>(Kind::embeddedDestination), 6);
    for (std::size_t i = 0; i < Signal::allKinds.size(); ++i) EXPECT_EQ(static_cast<int>(Signal::allKinds[i]), int(i));
}

TEST(Verdict, DecidesByFindingsTrustAndSettings) {
    struct Case {
        std::string name;
        std::string link;
        std::set<std::string, std::less<>> trusted;
        bool holdShorteners;
        bool allowBypass;
        std::optional<std::vector<Kind>> expected;  // nothing: open quietly
    };
    const std::vector<Case> cases = {
        {"known-bad on a trusted domain", "https://www.bad.test/", {"bad.test"}, false, true, {{Kind::knownBad}}},
        {"embedded on a trusted domain", "https://ok.test/?next=other.test", {"ok.test"}, false, true,
         {{Kind::embeddedDestination}}},
        {"known-bad shortener, shorteners not held", "https://evil.test/x", {}, false, true,
         {{Kind::knownBad, Kind::shortener}}},
        {"known-bad shortener, trusted", "https://evil.test/x", {"evil.test"}, false, true,
         {{Kind::knownBad, Kind::shortener}}},
        {"brand on a trusted domain, bypass allowed", "https://paypal.trusted.test/", {"trusted.test"}, false, true,
         std::nullopt},
        {"brand on a trusted domain, bypass disallowed", "https://paypal.trusted.test/", {"trusted.test"}, false, false,
         {{Kind::lookalikeBrand}}},
        {"brand on an untrusted domain", "https://paypal.trusted.test/", {"other.test"}, false, true,
         {{Kind::lookalikeBrand}}},
        {"trust by registrable domain, any subdomain", "https://a.b.paypal.trusted.test/", {"trusted.test"}, false,
         true, std::nullopt},
        {"shortener only, not held", "https://short.test/abc", {}, false, true, std::nullopt},
        {"shortener only, held", "https://short.test/abc", {}, true, true, {{Kind::shortener}}},
        {"shortener on a trusted domain, held", "https://short.test/abc", {"short.test"}, true, true, std::nullopt},
        {"no findings", "https://ok.test/page", {}, true, true, std::nullopt},
        {"no findings, trusted", "https://ok.test/page", {"ok.test"}, true, true, std::nullopt},
        {"IP host is never bypassed", "http://user@203.0.113.9/", {"203.0.113.9"}, false, true,
         {{Kind::userInfoTrick, Kind::ipHost}}},
        {"everything at once, in display order", "http://paypal@3405803783/?u=https://other.test/", {}, false, true,
         {{Kind::knownBad, Kind::embeddedDestination, Kind::lookalikeBrand, Kind::userInfoTrick, Kind::ipHost}}},
        {"look-alike, brand and user information", "https://x@pаypal.ok.test/", {}, false, false,
         {{Kind::lookalikeBrand, Kind::confusableCharacters, Kind::userInfoTrick}}},
    };
    for (const auto& c : cases) {
        const SetTrust trust(c.trusted);
        const auto result = Verdict::decide(dissected(c.link), trust, testLists(), c.holdShorteners, c.allowBypass);
        if (!c.expected) {
            EXPECT_FALSE(result.has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(result.has_value()) << c.name;
        EXPECT_EQ(kindsOf(*result), *c.expected) << c.name;
    }
}

TEST(Verdict, AlwaysHeldFindingsDoNotConsultTrust) {
    const SetTrust trust({"bad.test"});
    ASSERT_TRUE(Verdict::decide(dissected("https://bad.test/"), trust, testLists(), false, true).has_value());
    EXPECT_EQ(trust.asked, 0);
    const SetTrust off({"ok.test"});
    EXPECT_TRUE(Verdict::decide(dissected("https://u@ok.test/"), off, testLists(), false, false).has_value());
    EXPECT_EQ(off.asked, 0);  // bypass disallowed: the trusted sites are not asked
}

TEST(Verdict, DisplayOrderRanksKnownBadAndEmbeddedFirst) {
    const auto make = [](Kind kind, std::string detail) { return Signal{kind, "x", std::move(detail)}; };
    // In the order the checks produce them.
    const std::vector<Signal> produced = {
        make(Kind::knownBad, "1"),      make(Kind::embeddedDestination, "2"), make(Kind::lookalikeBrand, "3"),
        make(Kind::confusableCharacters, "4"), make(Kind::userInfoTrick, "5"), make(Kind::ipHost, "6"),
        make(Kind::shortener, "7"),
    };
    EXPECT_EQ(kindsOf(VerdictOrderingProbe::ordered(produced)),
              (std::vector<Kind>{Kind::knownBad, Kind::embeddedDestination, Kind::lookalikeBrand,
                                 Kind::confusableCharacters, Kind::userInfoTrick, Kind::shortener, Kind::ipHost}));
    // The IP host found before the shortener is shown after it; equal kinds keep their order.
    const auto reordered = VerdictOrderingProbe::ordered(
        {make(Kind::ipHost, "a"), make(Kind::shortener, "b"), make(Kind::ipHost, "c"), make(Kind::embeddedDestination, "d")});
    ASSERT_EQ(reordered.size(), 4u);
    EXPECT_EQ(reordered[0].detail, "d");
    EXPECT_EQ(reordered[1].detail, "b");
    EXPECT_EQ(reordered[2].detail, "a");
    EXPECT_EQ(reordered[3].detail, "c");
}

}  // namespace
}  // namespace gw
