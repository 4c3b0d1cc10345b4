#include "online/flightcheck/Exchange.h"

namespace gw::FlightCheckExchange {

FlightCheck::Failure failureForTransportError(const Error& error) {
    using FlightCheck::Failure;
    if (error.domain != URLError::domain) return Failure::serviceUnavailable;
    switch (error.code) {
    case URLError::timedOut:
    case URLError::networkConnectionLost:
    case URLError::cannotConnectToHost:
    case URLError::cannotFindHost:
    case -1006:  // DNS lookup failed
    case URLError::notConnectedToInternet:
    case -1008:  // resource unavailable
    case URLError::secureConnectionFailed:
    // A certificate the system does not trust is a secure connection that could not be made:
    // the service cannot be reached safely, not an answer that was misread.
    case URLError::serverCertificateUntrusted:
        return Failure::serviceUnavailable;
    default:
        return Failure::responseNotUnderstood;
    }
}

FlightCheck::Outcome<Answer> send(std::string_view method, const std::string& url,
                                  const std::optional<std::string>& body, const Headers& headers,
                                  NetworkSession& session, std::size_t limit, const CancellationToken& cancellation) {
    HTTPRequest request(url, std::string(method));
    request.headers.emplace_back("Accept", "application/json");
    if (body) request.headers.emplace_back("Content-Type", "application/json");
    for (const auto& header : headers) request.headers.push_back(header);
    if (body) request.body = *body;
    request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(requestTimeout);
    FetchResult fetched = SecureNetwork::data(request, session, limit, cancellation);
    if (!fetched.ok()) return failureForTransportError(*fetched.error);
    return Answer{fetched.response.statusCode, std::move(fetched.body)};
}

}  // namespace gw::FlightCheckExchange
