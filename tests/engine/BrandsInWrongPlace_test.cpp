#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/Checks.h"
#include "tests/engine/CheckTestLists.h"

namespace gw {
namespace {

using testing::dissected;
using testing::testLists;

TEST(BrandsInWrongPlace, FindsBrandsOnForeignSites) {
    struct Case {
        std::string link;
        std::optional<Checks::BrandHit> hit;
    };
    const std::vector<Case> cases = {
        {"https://paypal.evil.example/", Checks::BrandHit{"paypal", "paypal.com", "paypal.evil.example"}},
        {"https://www.paypal.com.secure.example/", Checks::BrandHit{"paypal", "paypal.com", "www.paypal.com.secure.example"}},
        {"https://paypal-login.example/", Checks::BrandHit{"paypal", "paypal.com", "paypal-login.example"}},
        {"https://PAYPAL.example/", Checks::BrandHit{"paypal", "paypal.com", "paypal.example"}},
        {"https://pаypal.example/", Checks::BrandHit{"paypal", "paypal.com", "pаypal.example"}},  // Cyrillic а
        {"https://g00gle.example/", Checks::BrandHit{"google", "google.com", "g00gle.example"}},  // digit 0 for o
        {"https://paypallogin.example/", std::nullopt},  // glued to another word without a hyphen
        {"https://www.paypal.com/", std::nullopt},
        {"https://checkout.paypal.me/", std::nullopt},  // any official domain
        {"https://paypal.com@evil.example/", Checks::BrandHit{"paypal", "paypal.com", "paypal.com"}},
        {"https://paypal-login:pw@evil.example/", Checks::BrandHit{"paypal", "paypal.com", "paypal-login:pw"}},
        {"https://login-paypal:pw@evil.example/", std::nullopt},  // the hyphen piece is "paypal:pw"
        {"https://paypal@www.paypal.com/", std::nullopt},
        {"http://paypal@203.0.113.9/", Checks::BrandHit{"paypal", "paypal.com", "paypal"}},  // no registrable domain
        {"https://acme.evil.example/", Checks::BrandHit{"acrne", "acme.test", "acme.evil.example"}},  // the token is the skeleton
        {"https://ok.example/paypal.com/", std::nullopt},  // the path is not examined here
        {"https://a.b.c.d.e.f.g.h.i.paypal-x.evil.example/",  // past the eighth label
         Checks::BrandHit{"paypal", "paypal.com", "a.b.c.d.e.f.g.h.i.paypal-x.evil.example"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Checks::brandInWrongPlace(dissected(c.link), testLists().brands()), c.hit) << c.link;
    }
}

TEST(BrandsInWrongPlace, SignalNamesTheBrandAndTheSite) {
    const auto signals = Checks::run(dissected("https://paypal.evil.example/"), testLists());
    ASSERT_EQ(signals.size(), 1u);
    EXPECT_EQ(signals[0].kind, Signal::Kind::lookalikeBrand);
    EXPECT_EQ(signals[0].explanation,
              "This is not paypal.com — the name appears in the address, but the site that answers is evil.example.");
    EXPECT_EQ(signals[0].detail, "paypal.evil.example");
}

TEST(BrandsInWrongPlace, NothingWithoutBrandsOrWithOverlongLabels) {
    EXPECT_EQ(Checks::brandInWrongPlace(dissected("https://paypal.evil.example/"), ThreatLists::BrandMap{}),
              std::nullopt);
    // A user information longer than the skeleton bound adds no candidates.
    const std::string longUser(5000, 'a');
    EXPECT_EQ(Checks::brandInWrongPlace(dissected("https://" + longUser + "-paypal@evil.example/"),
                                        testLists().brands()),
              std::nullopt);
}

TEST(BrandsInWrongPlace, KeysShapedLikeIPv4LabelsAreTold) {
    // 0 reads as o and 1 as l in a skeleton, so a label of a numeric host can spell some keys.
    struct Case {
        std::string key;
        bool mayName;
    };
    const std::vector<Case> cases = {
        {"ol", true},       {"lo", true},        {"o", true},         {"l27", true},     {"+l", true},
        {"-oo", true},      {"ox", true},        {"oxff", true},      {"oxadobe", true}, {"ox+cafe", true},
        {"ox-oo", true},    {"ox-l", false},     {"-l", false},       {"adobe", false},  {"fcc", false},
        {"paypal", false},  {"google", false},   {"xo", false},       {"", false},       {"o.l", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Checks::brandKeyMayNameIPv4Label(c.key), c.mayName) << c.key;
}

TEST(BrandsInWrongPlace, NumericHostLabelsNameABrandWhereAKeyAllowsIt) {
    // "01" and "0x1" are hosts of their own; "ol" is the skeleton of both "01" and "o1".
    const ThreatLists numeric({}, {}, {{"o1", {"o1.test"}}, {"ox-oo", {"x.test"}}, {"paypal", {"paypal.com"}}},
                              PublicSuffixList::fallback(), "test", std::nullopt);
    EXPECT_TRUE(numeric.brandsMayNameIPv4Labels());
    const auto kinds = [&](const ThreatLists& lists, const char* link) {
        return testing::kindsOf(Checks::run(dissected(link, lists), lists));
    };
    using Kind = Signal::Kind;
    EXPECT_EQ(kinds(numeric, "http://01/"), (std::vector<Kind>{Kind::lookalikeBrand, Kind::ipHost}));
    EXPECT_EQ(kinds(numeric, "http://1.01/"), (std::vector<Kind>{Kind::lookalikeBrand, Kind::ipHost}));
    EXPECT_EQ(kinds(numeric, "http://0x-00/"), (std::vector<Kind>{Kind::lookalikeBrand, Kind::ipHost}));
    EXPECT_EQ(kinds(numeric, "http://0x7f.1/"), (std::vector<Kind>{Kind::ipHost}));

    // No key of these lists can be spelled by such a label: their labels are passed over, and the
    // user information is still examined.
    EXPECT_FALSE(testLists().brandsMayNameIPv4Labels());
    EXPECT_EQ(kinds(testLists(), "http://01/"), (std::vector<Kind>{Kind::ipHost}));
    EXPECT_EQ(kinds(testLists(), "http://paypal@0x7f.1/"),
              (std::vector<Kind>{Kind::lookalikeBrand, Kind::userInfoTrick, Kind::ipHost}));
}

}  // namespace
}  // namespace gw
