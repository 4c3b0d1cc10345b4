#include "services/common/HttpConnection.h"

#include <boost/asio/post.hpp>

#include "services/common/PlainHttpSession.h"
#include "services/common/TLSHttpSession.h"

namespace gw::services {

void HttpConnection::serve(Socket socket, HttpConnectionHost& host, boost::asio::ssl::context* tls,
                           ConnectionCaps::Ticket ticket, std::string peer) {
    const std::string caller = ticket.caller();
    const auto start = [&host, &caller](auto session) {
        session->offerPlaceAtTheCap();
        host.opened(session, caller);
        boost::asio::post(session->executor(), [session] { session->begin(); });
    };
    if (!tls) return start(std::make_shared<PlainHttpSession>(host, std::move(ticket), peer, std::move(socket)));
    std::shared_ptr<TLSHttpSession> session;
    try {
        session = std::make_shared<TLSHttpSession>(host, std::move(ticket), peer, std::move(socket),
                                                   tls->native_handle());
    } catch (const std::exception&) {
        return;  // no TLS session could be made for it (out of memory): the socket closes
    }
    start(std::move(session));
}

}  // namespace gw::services
