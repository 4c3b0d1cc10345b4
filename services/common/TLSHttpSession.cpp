/*
 * Opens an HTTPS connection with its handshake and closes it with a TLS shutdown, leaving the
 * requests between to HttpSession.
 */
#include "services/common/TLSHttpSession.h"

#include <algorithm>

namespace gw::services {

// The base is built first, so the executor is taken before the socket moves into stream_.
TLSHttpSession::TLSHttpSession(HttpConnectionHost& host, ConnectionCaps::Ticket ticket, const std::string& peer,
                               Socket socket, SSL_CTX* context)
    : HttpSession(host, std::move(ticket), peer, socket.get_executor()), stream_(std::move(socket), context) {}

void TLSHttpSession::begin() {
    if (host_.stopping()) return close();
    // Its caller's hello is here: it counts as much as the opening did.
    ticket_.came(std::max<std::size_t>(1, settings_.bodyFloorRate), Clock::now());
    expiresAfter(settings_.handshakeDeadline);
    // The captured shared pointer keeps the session alive until the handshake completes.
    stream_.async_handshake([self = shared_from_this()](boost::system::error_code error, std::size_t) {
        if (error) return self->close();
        self->awaitRequest();
    });
}

void TLSHttpSession::closeAfterLast() {
    stream_.async_shutdown([self = shared_from_this()](boost::system::error_code error) {
        // The session may have been closed while the shutdown waited.
        if (error || self->phase_ == Phase::closed) return self->close();
        self->lingeringClose();
    });
}

}  // namespace gw::services
