// A TLS session's read attempts on a socket that holds more than one attempt may take. The records
// that bind it are application-data records with nothing in them (only the content type and
// padding): OpenSSL passes over them inside one read, so without the allowance a caller's run of
// them would all be taken in and decrypted by a single attempt. The caller is the test's own
// blocking OpenSSL client, whose records past the handshake the test seals itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "services/common/TLSStream.h"
#include "tests/support/TestCertificateAuthority.h"
#include "tests/support/WaitUntil.h"

namespace gw::services {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;
using Next = TLSSession::Step::Next;

constexpr std::size_t KiB = 1024;
// What one read attempt may take from its socket, whatever OpenSSL asks for.
constexpr std::size_t allowance = 32 * KiB;

struct ContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using Context = std::unique_ptr<SSL_CTX, ContextFree>;

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// A connected pair on 127.0.0.1 whose buffers hold a megabyte each way.
void connectedPair(Descriptor& server, Descriptor& client) {
    const int room = 1024 * 1024;
    Descriptor listener{::socket(AF_INET, SOCK_STREAM, 0)};
    ASSERT_GE(listener.fd, 0);
    ASSERT_EQ(::setsockopt(listener.fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.fd, 1), 0);
    ASSERT_EQ(::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    client.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client.fd, 0);
    ASSERT_EQ(::setsockopt(client.fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room), 0);
    ASSERT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    server.fd = ::accept(listener.fd, nullptr, nullptr);
    ASSERT_GE(server.fd, 0);
    ASSERT_EQ(::fcntl(server.fd, F_SETFL, ::fcntl(server.fd, F_GETFL) | O_NONBLOCK), 0);
}

// Bytes that wait in the descriptor's receive queue.
std::size_t queued(int fd) {
    int bytes = 0;
    if (::ioctl(fd, FIONREAD, &bytes) != 0) return SIZE_MAX;
    return static_cast<std::size_t>(bytes);
}

Context serverContext(const test::TestCertificateAuthority& authority) {
    const auto issued = authority.issueServerCertificate();
    Context context(SSL_CTX_new(TLS_server_method()));
    SSL_CTX_set_min_proto_version(context.get(), TLS1_3_VERSION);
    BIO* certificate =
        BIO_new_mem_buf(issued.certificatePEM.data(), static_cast<int>(issued.certificatePEM.size()));
    X509* x509 = PEM_read_bio_X509(certificate, nullptr, nullptr, nullptr);
    BIO_free(certificate);
    BIO* key = BIO_new_mem_buf(issued.privateKeyPEM.data(), static_cast<int>(issued.privateKeyPEM.size()));
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
    BIO_free(key);
    const bool loaded = x509 && pkey && SSL_CTX_use_certificate(context.get(), x509) == 1 &&
                        SSL_CTX_use_PrivateKey(context.get(), pkey) == 1;
    X509_free(x509);
    EVP_PKEY_free(pkey);
    return loaded ? std::move(context) : Context();
}

// The client's half: TLS 1.3 with one cipher suite, its application traffic secret kept.
Context clientContext(std::string& secretLine) {
    Context context(SSL_CTX_new(TLS_client_method()));
    SSL_CTX_set_min_proto_version(context.get(), TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(context.get(), TLS1_3_VERSION);
    SSL_CTX_set_ciphersuites(context.get(), "TLS_AES_128_GCM_SHA256");
    SSL_CTX_set_app_data(context.get(), &secretLine);
    SSL_CTX_set_keylog_callback(context.get(), [](const SSL* ssl, const char* line) {
        const std::string text(line);
        if (text.rfind("CLIENT_TRAFFIC_SECRET_0 ", 0) == 0)
            *static_cast<std::string*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl))) = text;
    });
    return context;
}

// HKDF-Expand-Label with SHA-256 and an empty context.
Bytes expandLabel(const Bytes& secret, const std::string& label, std::size_t length) {
    const std::string full = "tls13 " + label;
    Bytes info{static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length & 0xff),
               static_cast<unsigned char>(full.size())};
    info.insert(info.end(), full.begin(), full.end());
    info.push_back(0);
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* context = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
    int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
    char digest[] = "SHA256";
    Bytes key = secret;
    const OSSL_PARAM parameters[] = {
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key.data(), key.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
        OSSL_PARAM_construct_end()};
    Bytes out(length);
    const bool made = context && EVP_KDF_derive(context, out.data(), out.size(), parameters) == 1;
    EVP_KDF_CTX_free(context);
    EVP_KDF_free(kdf);
    return made ? out : Bytes();
}

// Application-data records as the client's side of the connection seals them, one sequence
// number after another from its first.
class ClientRecords {
public:
    ClientRecords(Bytes key, Bytes iv) : key_(std::move(key)), iv_(std::move(iv)) {}

    // `content` and its content type, then `padding` zero bytes.
    Bytes seal(const std::string& content, std::size_t padding) {
        Bytes inner(content.begin(), content.end());
        inner.push_back(0x17);
        inner.resize(inner.size() + padding, 0);
        const std::size_t length = inner.size() + 16;
        const unsigned char header[5] = {0x17, 0x03, 0x03, static_cast<unsigned char>(length >> 8),
                                         static_cast<unsigned char>(length & 0xff)};
        Bytes nonce = iv_;
        for (int i = 0; i < 8; ++i)
            nonce[nonce.size() - 1 - i] ^= static_cast<unsigned char>(sequence_ >> (8 * i));
        ++sequence_;
        Bytes record(5 + length);
        std::copy(header, header + 5, record.begin());
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        int out = 0;
        int last = 0;
        const bool sealed =
            context &&
            EVP_EncryptInit_ex(context, EVP_aes_128_gcm(), nullptr, key_.data(), nonce.data()) == 1 &&
            EVP_EncryptUpdate(context, nullptr, &out, header, 5) == 1 &&
            EVP_EncryptUpdate(context, record.data() + 5, &out, inner.data(),
                              static_cast<int>(inner.size())) == 1 &&
            EVP_EncryptFinal_ex(context, record.data() + 5 + out, &last) == 1 &&
            EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, record.data() + 5 + inner.size()) == 1;
        EVP_CIPHER_CTX_free(context);
        return sealed ? record : Bytes();
    }

private:
    Bytes key_;
    Bytes iv_;
    std::uint64_t sequence_ = 0;
};

// The client's secret from its key log line ("CLIENT_TRAFFIC_SECRET_0 <random> <secret>").
Bytes secretOf(const std::string& line) {
    const std::string hex = line.substr(line.rfind(' ') + 1);
    long length = 0;
    unsigned char* bytes = OPENSSL_hexstr2buf(hex.c_str(), &length);
    Bytes secret(bytes, bytes + (bytes ? length : 0));
    OPENSSL_free(bytes);
    return secret;
}

TEST(ServicesTLSSession, AnAttemptReadsNoMoreThanItsAllowance) {
    test::TestCertificateAuthority authority;
    const Context server = serverContext(authority);
    ASSERT_TRUE(server);
    std::string secretLine;
    const Context client = clientContext(secretLine);
    ASSERT_TRUE(client);
    Descriptor serverEnd;
    Descriptor clientEnd;
    ASSERT_NO_FATAL_FAILURE(connectedPair(serverEnd, clientEnd));
    // The client's blocking calls give up rather than hang the test if the session stops.
    const timeval patience{20, 0};
    ::setsockopt(clientEnd.fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    ::setsockopt(clientEnd.fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);

    // The handshake: the client's blocking on its thread, the session's stepped here as its socket
    // is ready.
    TLSSession session(server.get(), serverEnd.fd);
    SSL* ssl = SSL_new(client.get());
    ASSERT_NE(ssl, nullptr);
    SSL_set_fd(ssl, clientEnd.fd);
    int connected = 0;
    std::thread connecting([&] { connected = SSL_connect(ssl); });
    const auto until = std::chrono::steady_clock::now() + 20s;
    TLSSession::Step step = session.handshake();
    while (step.next != Next::done && std::chrono::steady_clock::now() < until) {
        if (step.next != Next::again) {
            pollfd ready{serverEnd.fd, static_cast<short>(step.next == Next::readable ? POLLIN : POLLOUT), 0};
            ::poll(&ready, 1, 100);
        }
        step = session.handshake();
    }
    connecting.join();
    ASSERT_EQ(step.next, Next::done);
    ASSERT_FALSE(step.error) << step.error.message();
    ASSERT_EQ(connected, 1);
    const Bytes secret = secretOf(secretLine);
    ASSERT_EQ(secret.size(), 32u) << secretLine;
    ClientRecords records(expandLabel(secret, "key", 16), expandLabel(secret, "iv", 12));

    // Records with nothing in them, each as long as a record may be, then one with the caller's
    // bytes: all of it in the session's socket before the first read.
    constexpr int emptyRecords = 8;
    Bytes sent;
    for (int i = 0; i < emptyRecords; ++i) {
        const Bytes empty = records.seal("", 16 * KiB - 1);
        ASSERT_EQ(empty.size(), 5 + 16 * KiB + 16);
        sent.insert(sent.end(), empty.begin(), empty.end());
    }
    const Bytes hello = records.seal("hello", 0);
    ASSERT_FALSE(hello.empty());
    sent.insert(sent.end(), hello.begin(), hello.end());
    std::thread writing([&] {
        for (std::size_t offset = 0; offset < sent.size();) {
            const ssize_t n = ::send(clientEnd.fd, sent.data() + offset, sent.size() - offset, MSG_NOSIGNAL);
            if (n <= 0) return;
            offset += static_cast<std::size_t>(n);
        }
    });
    const bool arrived = test::waitUntil([&] { return queued(serverEnd.fd) == sent.size(); });
    writing.join();
    ASSERT_TRUE(arrived) << queued(serverEnd.fd) << " of " << sent.size() << " bytes arrived";

    // Attempt after attempt, each taking no more than its allowance from the socket and yielding,
    // until the caller's bytes come out whole.
    std::vector<char> buffer(64 * KiB);
    std::size_t left = sent.size();
    std::size_t attempts = 0;
    step.next = Next::again;
    while (step.next == Next::again && attempts < 100) {
        step = session.read(buffer.data(), buffer.size());
        ++attempts;
        const std::size_t now = queued(serverEnd.fd);
        ASSERT_LE(now, left);
        EXPECT_GT(left - now, 0u) << "attempt " << attempts;
        EXPECT_LE(left - now, allowance) << "attempt " << attempts;
        left = now;
        EXPECT_FALSE(step.error) << "attempt " << attempts << ": " << step.error.message();
        if (attempts == 1) {
            EXPECT_EQ(step.next, Next::again);
        }
    }
    ASSERT_EQ(step.next, Next::done);
    ASSERT_FALSE(step.error) << step.error.message();
    EXPECT_EQ(std::string(buffer.data(), step.bytes), "hello");
    EXPECT_EQ(left, 0u);
    EXPECT_GE(attempts, (sent.size() + allowance - 1) / allowance);

    // The connection stays good: the session's answer reaches the client.
    const std::string answer = "world";
    step = session.write(answer.data(), answer.size());
    EXPECT_EQ(step.next, Next::done);
    EXPECT_EQ(step.bytes, answer.size());
    char got[16] = {};
    EXPECT_EQ(SSL_read(ssl, got, sizeof got), static_cast<int>(answer.size()));
    EXPECT_EQ(std::string(got, answer.size()), answer);
    SSL_free(ssl);
}

}  // namespace
}  // namespace gw::services
