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

}  // namespace
}  // namespace gw
