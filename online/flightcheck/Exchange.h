// One HTTP exchange of the Flight Check client: the request with its JSON headers, fetched on a
// hardened session under a byte limit, and every transport error turned into a
// FlightCheck::Failure. The status is not judged here: each caller decides which it accepts, and
// a redirect is never followed (its own status and body are the answer).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/FlightCheckFailure.h"
#include "stores/Error.h"
#include "stores/SecureNetwork.h"

namespace gw::FlightCheckExchange {

// The request's own idle time-out; the session's shorter times apply as well.
inline constexpr std::chrono::seconds requestTimeout{60};

struct Answer {
    long status = 0;
    std::string body;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// "Accept: application/json" always, "Content-Type: application/json" with a body, then `headers`.
FlightCheck::Outcome<Answer> send(std::string_view method, const std::string& url,
                                  const std::optional<std::string>& body, const Headers& headers,
                                  NetworkSession& session, std::size_t limit,
                                  const CancellationToken& cancellation = CancellationToken());

// Connectivity failures are `serviceUnavailable`; other transport errors (a cancelled request, a
// bad server response) `responseNotUnderstood`; anything else, the size limit included,
// `serviceUnavailable`.
FlightCheck::Failure failureForTransportError(const Error& error);

}  // namespace gw::FlightCheckExchange
