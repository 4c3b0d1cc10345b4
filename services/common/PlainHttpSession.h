// A connection in plain HTTP (behind the reverse proxy the configuration names): HttpSession on
// the accepted socket itself. Its last answer is followed by the lingering close alone.
#pragma once

#include "services/common/HttpSession.h"

namespace gw::services {

class PlainHttpSession final : public HttpSession<PlainHttpSession> {
public:
    PlainHttpSession(HttpConnectionHost& host, ConnectionCaps::Ticket ticket, const std::string& peer,
                     Socket socket);

    // On its lane: waits for its first request.
    void begin();

private:
    friend class HttpSession<PlainHttpSession>;
    Socket& stream() { return socket_; }
    Socket& socket() { return socket_; }
    void closeAfterLast() { lingeringClose(); }

    Socket socket_;
};

extern template class HttpSession<PlainHttpSession>;

}  // namespace gw::services
