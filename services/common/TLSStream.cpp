#include "services/common/TLSStream.h"

#include <openssl/err.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <cerrno>
#include <new>

namespace gw::services {

namespace net = boost::asio;
using Next = TLSSession::Step::Next;

namespace {

// Before each call: no error of an earlier one is taken for its own.
void freshErrors() {
    ERR_clear_error();
    errno = 0;
}

}  // namespace

TLSSession::TLSSession(SSL_CTX* context, int descriptor) : ssl_(SSL_new(context)) {
    if (!ssl_ || SSL_set_fd(ssl_, descriptor) != 1) {
        SSL_free(ssl_);
        ERR_clear_error();
        throw std::bad_alloc();
    }
    // A write that waits for room is tried again from wherever the caller's bytes are by then, and
    // a large write returns once a record of it is out.
    SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_set_accept_state(ssl_);
}

TLSSession::~TLSSession() { SSL_free(ssl_); }

TLSSession::Step TLSSession::handshake() {
    freshErrors();
    return outcome(SSL_do_handshake(ssl_), 0);
}

TLSSession::Step TLSSession::read(void* into, std::size_t size) {
    freshErrors();
    std::size_t read = 0;
    const int result = SSL_read_ex(ssl_, into, size, &read);
    return outcome(result, read);
}

TLSSession::Step TLSSession::write(const void* from, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(from);
    std::size_t total = 0;
    // Record after record while the socket takes them: the step ends when it is full or the
    // bytes are out.
    while (total < size) {
        freshErrors();
        std::size_t written = 0;
        const int result = SSL_write_ex(ssl_, bytes + total, size - total, &written);
        if (result != 1) {
            if (total == 0) return outcome(result, 0);
            // What went out already is this step's; the next one meets the wait (or the error).
            ERR_clear_error();
            return Step{Next::done, total, {}};
        }
        total += written;
    }
    return Step{Next::done, total, {}};
}

TLSSession::Step TLSSession::shutdown() {
    if (!closeSent_) {
        // Tried again after a wait for room, it sends what is left of the close_notify.
        freshErrors();
        const int sent = SSL_shutdown(ssl_);
        if (sent < 0) return outcome(sent, 0);
        if (sent == 1) return Step{};
        closeSent_ = true;
    }
    // Ours is out: what the caller still sends is read and dropped until its close_notify.
    unsigned char dropped[4096];
    for (;;) {
        freshErrors();
        std::size_t read = 0;
        const int result = SSL_read_ex(ssl_, dropped, sizeof dropped, &read);
        if (result == 1) continue;
        Step step = outcome(result, 0);
        if (step.error == net::error::eof) step.error = {};
        return step;
    }
}

// What OpenSSL's answer to a call means: the call is done (with its bytes, or an error like the
// socket's, or "eof" for the caller's close_notify), or it waits for the socket.
TLSSession::Step TLSSession::outcome(int result, std::size_t bytes) {
    if (result == 1) return Step{Next::done, bytes, {}};
    const int socketError = errno;
    const int code = SSL_get_error(ssl_, result);
    Step step;
    switch (code) {
        case SSL_ERROR_WANT_READ:
            step.next = Next::readable;
            return step;
        case SSL_ERROR_WANT_WRITE:
            step.next = Next::writable;
            return step;
        case SSL_ERROR_ZERO_RETURN:
            step.error = net::error::eof;
            return step;
        case SSL_ERROR_SYSCALL:
            // The socket's own error, or its end without a close_notify.
            if (ERR_peek_error() == 0) {
                step.error = socketError != 0 ? boost::system::error_code(socketError, boost::system::system_category())
                                              : boost::system::error_code(net::ssl::error::stream_truncated);
                return step;
            }
            [[fallthrough]];
        default: {
            const unsigned long error = ERR_get_error();
            ERR_clear_error();
            if (ERR_GET_REASON(error) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
                step.error = net::ssl::error::stream_truncated;
            else if (error != 0)
                step.error = boost::system::error_code(static_cast<int>(error), net::error::get_ssl_category());
            else
                step.error = net::error::connection_aborted;
            return step;
        }
    }
}

}  // namespace gw::services
