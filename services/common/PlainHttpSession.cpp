/*
 * Starts a plain HTTP connection on its accepted socket: waits for the first request, or closes if
 * the host is stopping.
 */
#include "services/common/PlainHttpSession.h"

namespace gw::services {

PlainHttpSession::PlainHttpSession(HttpConnectionHost& host, ConnectionCaps::Ticket ticket, const std::string& peer,
                                   Socket socket)
    : HttpSession(host, std::move(ticket), peer, socket.get_executor()), socket_(std::move(socket)) {}

void PlainHttpSession::begin() {
    if (host_.stopping()) return close();
    awaitRequest();
}

}  // namespace gw::services
