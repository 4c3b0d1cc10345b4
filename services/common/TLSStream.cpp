#include "services/common/TLSStream.h"

#include <openssl/err.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <algorithm>
#include <boost/system/errc.hpp>
#include <cerrno>
#include <climits>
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

// The read side's BIO: a filter before the socket's that passes on reads while the attempt's
// allowance lasts, and then answers "try again" as a socket with nothing to read would.
int allowanceRead(BIO* bio, char* into, int size) {
    auto* allowance = static_cast<TLSSession::ReadAllowance*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (size <= 0) return 0;
    if (allowance->left == 0) {
        allowance->spent = true;
        BIO_set_retry_read(bio);
        return -1;
    }
    const int asked = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(size), allowance->left));
    const int got = BIO_read(BIO_next(bio), into, asked);
    if (got > 0) allowance->left -= static_cast<std::size_t>(got);
    BIO_copy_next_retry(bio);
    return got;
}

long allowanceControl(BIO* bio, int command, long number, void* pointer) {
    BIO* next = BIO_next(bio);
    return next ? BIO_ctrl(next, command, number, pointer) : 0;
}

int allowanceCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* allowanceMethod() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_FILTER, "read allowance");
        if (made) {
            BIO_meth_set_read(made, allowanceRead);
            BIO_meth_set_ctrl(made, allowanceControl);
            BIO_meth_set_create(made, allowanceCreate);
        }
        return made;
    }();
    return method;
}

}  // namespace

TLSSession::TLSSession(SSL_CTX* context, int descriptor) : ssl_(SSL_new(context)) {
    // Writes go straight to the socket; reads through the attempt's allowance.
    BIO* writes = ssl_ ? BIO_new_socket(descriptor, BIO_NOCLOSE) : nullptr;
    BIO* socketReads = writes ? BIO_new_socket(descriptor, BIO_NOCLOSE) : nullptr;
    BIO* reads = socketReads && allowanceMethod() ? BIO_new(allowanceMethod()) : nullptr;
    if (!reads) {
        BIO_free(socketReads);
        BIO_free(writes);
        SSL_free(ssl_);
        ERR_clear_error();
        throw std::bad_alloc();
    }
    BIO_set_data(reads, &allowance_);
    BIO_push(reads, socketReads);
    SSL_set_bio(ssl_, reads, writes);
    // A write that waits for room is tried again from wherever the caller's bytes are by then, and
    // a large write returns once a record of it is out.
    SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // A record without application data ends the read that met it, rather than OpenSSL reading on
    // for as long as the caller sends such records.
    SSL_clear_mode(ssl_, SSL_MODE_AUTO_RETRY);
    SSL_set_options(ssl_, SSL_OP_NO_RENEGOTIATION);
    SSL_set_msg_callback(ssl_, &TLSSession::message);
    SSL_set_msg_callback_arg(ssl_, this);
    SSL_set_accept_state(ssl_);
}

// Counts the handshake messages the caller sends once the handshake is made.
void TLSSession::message(int writing, int, int type, const void*, std::size_t, SSL*, void* session) {
    auto* self = static_cast<TLSSession*>(session);
    if (!writing && type == SSL3_RT_HANDSHAKE && self->handshakeMade_) ++self->postHandshake_;
}

void TLSSession::beginAttempt() {
    ERR_clear_error();
    errno = 0;
    allowance_ = ReadAllowance{};
}

TLSSession::~TLSSession() { SSL_free(ssl_); }

TLSSession::Step TLSSession::handshake() {
    beginAttempt();
    const int result = SSL_do_handshake(ssl_);
    if (result == 1) handshakeMade_ = true;
    return outcome(result, 0);
}

TLSSession::Step TLSSession::read(void* into, std::size_t size) {
    beginAttempt();
    std::size_t read = 0;
    const int result = SSL_read_ex(ssl_, into, size, &read);
    return outcome(result, read);
}

TLSSession::Step TLSSession::write(const void* from, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(from);
    std::size_t total = 0;
    allowance_ = ReadAllowance{};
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
    if (closeSent_) return Step{};
    // Tried again after a wait for room, it sends what is left of the close_notify.
    beginAttempt();
    const int sent = SSL_shutdown(ssl_);
    if (sent >= 0) {
        closeSent_ = true;
        return Step{};
    }
    Step step = outcome(sent, 0);
    // Only the close_notify's room is waited for: nothing more is read.
    if (step.next == Next::readable || step.next == Next::again) step = Step{};
    return step;
}

// What OpenSSL's answer to a call means: the call is done (with its bytes, or an error like the
// socket's, or "eof" for the caller's close_notify), or it waits for the socket.
TLSSession::Step TLSSession::outcome(int result, std::size_t bytes) {
    if (postHandshake_ > postHandshakeMessages) {
        ERR_clear_error();
        return Step{Next::done, 0, boost::system::errc::make_error_code(boost::system::errc::protocol_error)};
    }
    if (result == 1) return Step{Next::done, bytes, {}};
    const int socketError = errno;
    const int code = SSL_get_error(ssl_, result);
    Step step;
    switch (code) {
        case SSL_ERROR_WANT_READ:
            // Out of allowance rather than of bytes: the socket may hold more already.
            step.next = allowance_.spent ? Next::again : Next::readable;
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
