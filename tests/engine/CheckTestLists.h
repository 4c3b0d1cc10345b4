// Small threat lists and a link helper shared by the tests of the checks and the verdict.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/DissectedURL.h"
#include "engine/PublicSuffixList.h"
#include "engine/Signal.h"
#include "engine/ThreatLists.h"
#include "engine/TrustQuery.h"
#include "engine/WebURL.h"

namespace gw::testing {

// Bad: bad.test and its subdomain sub.bad.test, evil.test (also a shortener), the public suffix
// co.uk, 203.0.113.7 and 203.0.113.6 written as one number. Shorteners: short.test, evil.test.
// Brands: paypal (paypal.com, paypal.me), google (google.com), acme (acme.test).
inline const ThreatLists& testLists() {
    static const ThreatLists lists(
        {"bad.test", "sub.bad.test", "evil.test", "co.uk", "203.0.113.7", "3405803782"}, {"short.test", "evil.test"},
        {{"PayPal", {"paypal.com", "paypal.me"}}, {"google", {"google.com"}}, {"acme", {"acme.test"}}},
        PublicSuffixList::fallback(), "test", std::nullopt);
    return lists;
}

inline DissectedURL dissected(std::string_view text, const ThreatLists& lists = testLists()) {
    const auto link = WebURL::parse(text);
    if (!link) {
        ADD_FAILURE() << "not a web link: " << text;
        return DissectedURL{};
    }
    return DissectedURL::dissect(*link, lists.psl());
}

inline std::vector<Signal::Kind> kindsOf(const std::vector<Signal>& signals) {
    std::vector<Signal::Kind> kinds;
    for (const auto& signal : signals) kinds.push_back(signal.kind);
    return kinds;
}

class SetTrust final : public TrustQuery {
public:
    explicit SetTrust(std::set<std::string, std::less<>> domains = {}) : domains_(std::move(domains)) {}
    bool contains(std::string_view domain) const override {
        ++asked;
        return domains_.find(domain) != domains_.end();
    }
    mutable int asked = 0;

private:
    std::set<std::string, std::less<>> domains_;
};

}  // namespace gw::testing
