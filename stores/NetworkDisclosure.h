// Every kind of request the application can send to its server, in words the user reads before
// accepting them. Onboarding and the settings' consent sheet show this list; background requests
// start only after the user accepted it.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace gw {

struct NetworkDisclosureItem {
    std::string symbol;                // the icon shown beside it
    std::string shortName;             // localized title
    std::string detail;                // localized: what the request carries
    std::set<std::string> bodyFields;  // JSON body fields it may carry; empty for plain downloads

    bool operator==(const NetworkDisclosureItem&) const = default;
};

namespace NetworkDisclosure {

// A new list on every call, always the same four items in the same order, texts localized at the
// time of the call. The body fields are exactly the JSON keys of the problem-report and Cloud
// Check requests; a change to either request must change its row.
std::vector<NetworkDisclosureItem> items();

}  // namespace NetworkDisclosure

}  // namespace gw
