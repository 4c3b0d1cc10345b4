// A connection in HTTPS: HttpSession over a TLS session on the accepted socket (TLSStream), made
// once its caller's hello is here. It shakes hands within the handshake deadline before its first
// request, and ends with its close_notify before the lingering close; what the caller sends after
// that is dropped from the socket undecrypted.
#pragma once

#include <openssl/ssl.h>

#include "services/common/HttpSession.h"
#include "services/common/TLSStream.h"

namespace gw::services {

class TLSHttpSession final : public HttpSession<TLSHttpSession> {
public:
    // Throws when no TLS session can be made (out of memory).
    TLSHttpSession(HttpConnectionHost& host, ConnectionCaps::Ticket ticket, const std::string& peer, Socket socket,
                   SSL_CTX* context);

    // On its lane: shakes hands, then waits for its first request.
    void begin();

private:
    friend class HttpSession<TLSHttpSession>;
    TLSStream<Socket>& stream() { return stream_; }
    Socket& socket() { return stream_.next_layer(); }
    void closeAfterLast();

    TLSStream<Socket> stream_;
};

extern template class HttpSession<TLSHttpSession>;

}  // namespace gw::services
