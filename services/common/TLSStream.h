// The server's side of a TLS connection, driven straight on its socket: OpenSSL reads and writes
// the non-blocking socket itself, and between steps the connection waits for the socket to be
// ready. There is no buffer of its own between OpenSSL and the socket, and OpenSSL keeps its record
// buffers only while they hold bytes (SSL_MODE_RELEASE_BUFFERS): an idle connection holds its
// session's state and nothing more.
//
// No attempt holds its lane for long, whatever the caller sends: OpenSSL is driven without
// SSL_MODE_AUTO_RETRY, so a record that carries no application data (a key update) ends the attempt,
// and an attempt reads at most `attemptBytes` from the socket before it yields to the lane's other
// work and goes on after it. A connection takes a bounded number of post-handshake messages and is
// ended beyond them; renegotiation is refused.
//
// It is the stream Beast reads and writes (an AsyncReadStream and AsyncWriteStream). One read and
// one write may be under way at once, as on a socket; each completes through the connection's
// executor, never from within the call that started it. Cancelling or closing the socket ends the
// step under way with the socket's error, and a step is never tried on a socket closed meanwhile.
#pragma once

#include <openssl/ssl.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

namespace gw::services {

// One TLS session on a socket, and what each attempt at a step came to.
class TLSSession {
public:
    struct Step {
        // done; the socket readiness to wait for before trying again; or `again`: the attempt
        // read as much as one may, and the step goes on once the lane's other work has had a turn.
        enum class Next { done, readable, writable, again };
        Next next = Next::done;
        std::size_t bytes = 0;
        boost::system::error_code error;
    };

    // A server's session on `descriptor` (which stays the caller's to close); throws
    // std::bad_alloc when OpenSSL cannot make one.
    TLSSession(SSL_CTX* context, int descriptor);
    ~TLSSession();
    TLSSession(const TLSSession&) = delete;
    TLSSession& operator=(const TLSSession&) = delete;

    Step handshake();
    Step read(void* into, std::size_t size);
    // As much of `from` as the socket takes now, record by record.
    Step write(const void* from, std::size_t size);
    // Sends this side's close_notify; nothing the caller sends after it is decrypted (what it
    // still sends is the connection's to drop from the socket).
    Step shutdown();

    // What one attempt may read from the socket, and how many handshake messages a caller may send
    // once the handshake is made (key updates) before its connection ends.
    static constexpr std::size_t attemptBytes = 32 * 1024;
    static constexpr std::size_t postHandshakeMessages = 32;

    // What the current attempt may still read from the socket (the read BIO's, before OpenSSL's).
    struct ReadAllowance {
        std::size_t left = attemptBytes;
        bool spent = false;  // a read was refused for it
    };

private:
    void beginAttempt();
    Step outcome(int result, std::size_t bytes);
    static void message(int writing, int version, int type, const void* bytes, std::size_t size, SSL* ssl,
                        void* session);

    SSL* ssl_;
    ReadAllowance allowance_;
    bool handshakeMade_ = false;
    std::size_t postHandshake_ = 0;  // handshake messages read since
    bool closeSent_ = false;         // this side's close_notify is out
};

template <class Socket>
class TLSStream {
public:
    using executor_type = typename Socket::executor_type;
    using next_layer_type = Socket;
    using lowest_layer_type = typename Socket::lowest_layer_type;

    TLSStream(Socket socket, SSL_CTX* context)
        : socket_(std::move(socket)), session_(context, socket_.native_handle()) {
        socket_.non_blocking(true);
    }

    executor_type get_executor() noexcept { return socket_.get_executor(); }
    Socket& next_layer() noexcept { return socket_; }
    lowest_layer_type& lowest_layer() noexcept { return socket_.lowest_layer(); }

    template <class Handler>
    auto async_handshake(Handler&& handler) {
        return start([this] { return session_.handshake(); }, std::forward<Handler>(handler));
    }

    template <class Buffers, class Handler>
    auto async_read_some(const Buffers& buffers, Handler&& handler) {
        const boost::asio::mutable_buffer into = firstOf<boost::asio::mutable_buffer>(buffers);
        return start([this, into] { return into.size() == 0 ? TLSSession::Step{} : session_.read(into.data(), into.size()); },
                     std::forward<Handler>(handler));
    }

    // Writes from the first buffer that is not empty, as much of it as the socket takes at once.
    template <class Buffers, class Handler>
    auto async_write_some(const Buffers& buffers, Handler&& handler) {
        const boost::asio::const_buffer from = firstOf<boost::asio::const_buffer>(buffers);
        return start([this, from] { return from.size() == 0 ? TLSSession::Step{} : session_.write(from.data(), from.size()); },
                     std::forward<Handler>(handler));
    }

    template <class Handler>
    auto async_shutdown(Handler&& handler) {
        return start([this] { return session_.shutdown(); },
                     [handler = std::forward<Handler>(handler)](boost::system::error_code error, std::size_t) mutable {
                         std::move(handler)(error);
                     });
    }

private:
    template <class Buffer, class Buffers>
    static Buffer firstOf(const Buffers& buffers) {
        for (auto piece = boost::asio::buffer_sequence_begin(buffers); piece != boost::asio::buffer_sequence_end(buffers); ++piece) {
            const Buffer buffer(*piece);
            if (buffer.size() > 0) return buffer;
        }
        return Buffer();
    }

    // One step, tried at once and again each time the socket is ready as it asks; it completes
    // through the executor.
    template <class Attempt>
    struct Operation {
        TLSStream& stream;
        Attempt attempt;
        bool started = false;
        std::optional<TLSSession::Step> result;  // a step that ended before the call returned

        template <class Self>
        void operator()(Self& self, boost::system::error_code waited = {}) {
            if (result) return self.complete(result->error, result->bytes);
            if (waited) return self.complete(waited, std::size_t{0});
            // A socket closed since the wait ended (by a deadline) may have given its number to
            // another: OpenSSL is not let near it.
            const TLSSession::Step step =
                stream.socket_.is_open() ? attempt()
                                         : TLSSession::Step{TLSSession::Step::Next::done, 0,
                                                            boost::asio::error::bad_descriptor};
            if (step.next == TLSSession::Step::Next::done) {
                if (started) return self.complete(step.error, step.bytes);
                result = step;
                return boost::asio::post(stream.socket_.get_executor(), std::move(self));
            }
            started = true;
            if (step.next == TLSSession::Step::Next::again)
                return boost::asio::post(stream.socket_.get_executor(), std::move(self));
            stream.socket_.async_wait(step.next == TLSSession::Step::Next::readable ? Socket::wait_read : Socket::wait_write,
                                      std::move(self));
        }
    };

    template <class Attempt, class Handler>
    auto start(Attempt attempt, Handler&& handler) {
        return boost::asio::async_compose<std::decay_t<Handler>, void(boost::system::error_code, std::size_t)>(
            Operation<Attempt>{*this, std::move(attempt), false, std::nullopt}, handler, socket_);
    }

    Socket socket_;
    TLSSession session_;
};

}  // namespace gw::services
