// A connection to a service on loopback as a hostile or careless caller makes it: from a loopback
// address of the test's choosing, with or without TLS (OpenSSL, the test's CA), writing whatever
// bytes the test gives, as slowly as it likes. Answers are read with http_parser, a parser of
// their own, so that nothing here shares code with the server it checks.
#pragma once

#include <arpa/inet.h>
#include <http_parser.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gw::test {

struct RawAnswer {
    int status = 0;
    std::string body;
    bool closes = false;  // it said "Connection: close"
};

// Answers read one after another from a stream of bytes.
class RawAnswerReader {
public:
    RawAnswerReader() {
        http_parser_init(&parser_, HTTP_RESPONSE);
        parser_.data = this;
        http_parser_settings_init(&settings_);
        settings_.on_message_begin = [](http_parser* p) {
            self(p)->answers.emplace_back();
            return 0;
        };
        settings_.on_header_field = [](http_parser* p, const char* at, std::size_t length) {
            self(p)->field_.assign(at, length);
            return 0;
        };
        settings_.on_header_value = [](http_parser* p, const char* at, std::size_t length) {
            if (strcasecmp(self(p)->field_.c_str(), "Connection") == 0 &&
                std::string_view(at, length) == "close") {
                self(p)->answers.back().closes = true;
            }
            return 0;
        };
        settings_.on_body = [](http_parser* p, const char* at, std::size_t length) {
            self(p)->answers.back().body.append(at, length);
            return 0;
        };
        settings_.on_message_complete = [](http_parser* p) {
            self(p)->answers.back().status = static_cast<int>(p->status_code);
            ++self(p)->complete;
            return 0;
        };
    }
    RawAnswerReader(const RawAnswerReader&) = delete;
    RawAnswerReader& operator=(const RawAnswerReader&) = delete;

    // False once the bytes are not HTTP answers.
    bool feed(std::string_view bytes) {
        const std::size_t used = http_parser_execute(&parser_, &settings_, bytes.data(), bytes.size());
        return used == bytes.size() && HTTP_PARSER_ERRNO(&parser_) == HPE_OK;
    }

    std::vector<RawAnswer> answers;
    std::size_t complete = 0;

private:
    static RawAnswerReader* self(http_parser* p) { return static_cast<RawAnswerReader*>(p->data); }
    http_parser parser_{};
    http_parser_settings settings_{};
    std::string field_;
};

class RawConnection {
public:
    // Connects from `source` (a loopback address) to 127.0.0.1:port; over TLS when `caFile` is
    // given, with the handshake made unless `handshake` is false (the TLS object is then ready for
    // one later). Nothing when the connection or the handshake failed. Reads and writes give up
    // after `patience`.
    static std::unique_ptr<RawConnection> open(
        int port, const std::string& source, const std::optional<std::filesystem::path>& caFile,
        bool handshake = true, std::chrono::milliseconds patience = std::chrono::seconds(30)) {
        // A write to a connection the service closed fails rather than ending the test (OpenSSL
        // writes with write(2)).
        static const bool pipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
        (void)pipeIgnored;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return nullptr;
        auto connection = std::unique_ptr<RawConnection>(new RawConnection(fd));
        const int one = 1;
        ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
        timeval limit{static_cast<time_t>(patience.count() / 1000),
                      static_cast<suseconds_t>(patience.count() % 1000 * 1000)};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return nullptr;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return nullptr;
        if (caFile) {
            connection->context_ = SSL_CTX_new(TLS_client_method());
            SSL_CTX_load_verify_locations(connection->context_, caFile->c_str(), nullptr);
            SSL_CTX_set_verify(connection->context_, SSL_VERIFY_PEER, nullptr);
            connection->ssl_ = SSL_new(connection->context_);
            SSL_set_fd(connection->ssl_, fd);
            SSL_set1_host(connection->ssl_, "127.0.0.1");
            SSL_set_connect_state(connection->ssl_);
            if (handshake && SSL_do_handshake(connection->ssl_) != 1) return nullptr;
        }
        return connection;
    }

    ~RawConnection() {
        if (ssl_) SSL_free(ssl_);
        if (context_) SSL_CTX_free(context_);
        ::close(fd_);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // Writes every byte (through TLS when the connection has it); false once the service is gone.
    bool write(std::string_view bytes) {
        while (!bytes.empty()) {
            const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
            const long written =
                ssl_ ? SSL_write(ssl_, bytes.data(), chunk)
                     : ::send(fd_, bytes.data(), static_cast<std::size_t>(chunk), MSG_NOSIGNAL);
            if (written <= 0) {
                ERR_clear_error();
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return true;
    }
    // Writes bytes as they are, beneath any TLS (a handshake not yet made, one byte at a time).
    bool writeRaw(std::string_view bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    // Some bytes, or nothing at the end of the stream (or on an error, or after the patience).
    std::optional<std::string> read() {
        char buffer[16384];
        const long got = ssl_ ? SSL_read(ssl_, buffer, sizeof buffer) : ::recv(fd_, buffer, sizeof buffer, 0);
        if (got <= 0) {
            ERR_clear_error();
            return std::nullopt;
        }
        return std::string(buffer, static_cast<std::size_t>(got));
    }

    // Reads answers until `count` are complete or the stream ends.
    RawAnswerReader& readAnswers(std::size_t count) {
        while (reader_.complete < count) {
            const auto bytes = read();
            if (!bytes || !reader_.feed(*bytes)) break;
        }
        return reader_;
    }

    // Sends one request on this kept-alive connection, `answered` answers in: its status, and the
    // time from its sending to its answer (0 and 0 when no answer came).
    std::pair<int, double> timedRequest(const std::string& request, std::size_t& answered) {
        const auto sent = std::chrono::steady_clock::now();
        if (!write(request)) return {0, 0};
        auto& answers = readAnswers(answered + 1);
        if (answers.complete != answered + 1) return {0, 0};
        ++answered;
        return {answers.answers.back().status, std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count()};
    }

    // Whether the service closed the connection (it reads the end of the stream, or a reset),
    // without waiting.
    bool closedByService() const {
        pollfd watched{fd_, POLLIN | POLLRDHUP, 0};
        if (::poll(&watched, 1, 0) <= 0) return false;
        if (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
        char byte;
        return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }

    // The bytes of this connection's TLS ClientHello, made without sending it.
    static std::string clientHello() {
        SSL_CTX* context = SSL_CTX_new(TLS_client_method());
        SSL* ssl = SSL_new(context);
        BIO* in = BIO_new(BIO_s_mem());
        BIO* out = BIO_new(BIO_s_mem());
        SSL_set_bio(ssl, in, out);
        SSL_set_connect_state(ssl);
        SSL_do_handshake(ssl);
        std::string hello;
        char buffer[4096];
        for (int n; (n = BIO_read(out, buffer, sizeof buffer)) > 0;)
            hello.append(buffer, static_cast<std::size_t>(n));
        SSL_free(ssl);
        SSL_CTX_free(context);
        return hello;
    }

    int fd() const { return fd_; }
    // The connection's TLS object (null in plain HTTP), for a test that drives it itself.
    SSL* ssl() const { return ssl_; }

private:
    explicit RawConnection(int fd) : fd_(fd) {}
    int fd_;
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    RawAnswerReader reader_;
};

// A test that opens thousands of connections may need more descriptors than its soft limit: it
// raises it towards `wanted`, as far as the hard limit allows.
inline void raiseOpenFileLimit(rlim_t wanted = 8192) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < wanted && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, wanted);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace gw::test
