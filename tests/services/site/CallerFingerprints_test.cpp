// The fingerprints by which the site follows callers in memory: one per address and object,
// whichever thread asks and however objects are asked in turn on one thread.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "services/site/CallerFingerprints.h"

namespace gw::services::site {
namespace {

TEST(SiteCallerFingerprints, EachObjectNamesEachAddressByOneFingerprintOnAnyThread) {
    const std::vector<std::string> addresses = {"203.0.113.9", "203.0.113.90", "2001:db8::1", "", "10.1.0.0"};
    CallerFingerprints first;
    CallerFingerprints second;
    std::vector<CallerFingerprints::Fingerprint> ofFirst;
    std::vector<CallerFingerprints::Fingerprint> ofSecond;
    for (const auto& address : addresses) {
        ofFirst.push_back(first.of(address));
        ofSecond.push_back(second.of(address));
    }
    // Another key, other fingerprints; other addresses, other fingerprints.
    std::set<CallerFingerprints::Fingerprint> distinct(ofFirst.begin(), ofFirst.end());
    distinct.insert(ofSecond.begin(), ofSecond.end());
    EXPECT_EQ(distinct.size(), 2 * addresses.size());
    // The same again, the two objects asked in turn on this thread and on others.
    const auto same = [&] {
        for (int round = 0; round < 3; ++round) {
            for (std::size_t i = 0; i < addresses.size(); ++i) {
                EXPECT_EQ(first.of(addresses[i]), ofFirst[i]);
                EXPECT_EQ(second.of(addresses[i]), ofSecond[i]);
            }
        }
    };
    same();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(same);
    for (auto& thread : threads) thread.join();
    // A new object after one has gone has a key of its own.
    {
        CallerFingerprints gone;
        EXPECT_NE(gone.of(addresses[0]), ofFirst[0]);
    }
    CallerFingerprints next;
    EXPECT_NE(next.of(addresses[0]), ofFirst[0]);
    EXPECT_EQ(first.of(addresses[0]), ofFirst[0]);
}

}  // namespace
}  // namespace gw::services::site
