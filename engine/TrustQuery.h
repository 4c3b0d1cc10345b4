// The verdict's question to the user's trusted sites: is this canonical registrable domain
// trusted? The trusted-sites snapshot answers it; any implementation will do.
#pragma once

#include <string_view>

namespace gw {

class TrustQuery {
public:
    virtual ~TrustQuery() = default;
    // Whether the user trusts the canonical registrable domain. Must be safe to call on the
    // thread that decides.
    virtual bool contains(std::string_view canonicalDomain) const = 0;
};

}  // namespace gw
