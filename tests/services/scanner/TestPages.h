// Test pages for the scanner: a real HTTPS server on a loopback address of the test's choice
// (port 443 by default, since an exact address may name no other port; pageAddress gives one of
// the test process's own), with a certificate from a CA made at test time, and the key hash the
// browser cell is told to trust for that CA.
#pragma once

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/PageAddress.h"
#include "tests/support/TestCertificateAuthority.h"

namespace gw::test {

// Base64 SHA-256 of a certificate's public key (its SubjectPublicKeyInfo).
inline std::string publicKeySHA256(const std::string& certificatePEM) {
    BIO* bio = BIO_new_mem_buf(certificatePEM.data(), static_cast<int>(certificatePEM.size()));
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!certificate)
        return {};
    unsigned char* der = nullptr;
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &der);
    unsigned char digest[32];
    unsigned int digestLength = 0;
    EVP_Digest(der, static_cast<size_t>(length), digest, &digestLength, EVP_sha256(), nullptr);
    OPENSSL_free(der);
    X509_free(certificate);
    std::string text(48, '\0');
    text.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), digest, 32)));
    return text;
}

// Binds a test server to address:port alone. The library shares a port between every socket that
// asks (SO_REUSEPORT), so a test of another checkout on this machine serving the same address
// would silently take half of the connections; here the address is taken exclusively, and a
// bind that finds it held waits a while for the other test to let it go.
inline bool bindAlone(httplib::Server& server, const std::string& address, int port) {
    server.set_socket_options([](socket_t socket) {
        const int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!server.bind_to_port(address, port)) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

class TestPages {
public:
    // address: a loopback address such as "127.0.0.7"; port 0 takes one of the system's choice.
    TestPages(const TestCertificateAuthority& authority, const std::string& address, int port = 443) : address_(address) {
        const auto issued = authority.issueServerCertificate({"localhost"}, {address});
        BIO* certificateBIO = BIO_new_mem_buf(issued.certificatePEM.data(), static_cast<int>(issued.certificatePEM.size()));
        BIO* keyBIO = BIO_new_mem_buf(issued.privateKeyPEM.data(), static_cast<int>(issued.privateKeyPEM.size()));
        X509* certificate = PEM_read_bio_X509(certificateBIO, nullptr, nullptr, nullptr);
        EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBIO, nullptr, nullptr, nullptr);
        BIO_free(certificateBIO);
        BIO_free(keyBIO);
        // The server sends its CA with its certificate, so the browser sees the CA in the chain.
        BIO* authorityBIO = BIO_new_mem_buf(authority.certificatePEM().data(), static_cast<int>(authority.certificatePEM().size()));
        X509* authorityCertificate = PEM_read_bio_X509(authorityBIO, nullptr, nullptr, nullptr);
        BIO_free(authorityBIO);
        server_ = std::make_unique<httplib::SSLServer>([&](SSL_CTX& context) {
            return SSL_CTX_use_certificate(&context, certificate) == 1 && SSL_CTX_use_PrivateKey(&context, key) == 1 &&
                   SSL_CTX_add1_chain_cert(&context, authorityCertificate) == 1;
        });
        X509_free(certificate);
        X509_free(authorityCertificate);
        EVP_PKEY_free(key);
        server_->set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
            ++requests_;
            return httplib::Server::HandlerResponse::Unhandled;
        });
        port_ = port == 0 ? server_->bind_to_any_port(address) : (bindAlone(*server_, address, port) ? port : -1);
        if (port_ > 0) {
            thread_ = std::thread([this] { server_->listen_after_bind(); });
            while (!server_->is_running())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~TestPages() {
        server_->stop();
        if (thread_.joinable())
            thread_.join();
    }
    httplib::SSLServer& server() { return *server_; }
    bool running() const { return port_ > 0; }
    int requests() const { return requests_; }
    // "https://<address>" (or with the port when it is not 443).
    std::string origin() const { return "https://" + address_ + (port_ == 443 ? std::string() : ":" + std::to_string(port_)); }
    std::string url(const std::string& path) const { return origin() + path; }

    void page(const std::string& path, const std::string& html) {
        server_->Get(path, [html](const httplib::Request&, httplib::Response& response) { response.set_content(html, "text/html"); });
    }

private:
    std::string address_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = -1;
    std::atomic<int> requests_{0};
};

// Plain HTTP pages on port 80 of a loopback address, for what a page does without TLS.
class PlainTestPages {
public:
    explicit PlainTestPages(const std::string& address) : address_(address) {
        server_.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
            ++requests_;
            return httplib::Server::HandlerResponse::Unhandled;
        });
        if (bindAlone(server_, address, 80)) {
            bound_ = true;
            thread_ = std::thread([this] { server_.listen_after_bind(); });
            while (!server_.is_running())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~PlainTestPages() {
        server_.stop();
        if (thread_.joinable())
            thread_.join();
    }
    httplib::Server& server() { return server_; }
    bool running() const { return bound_; }
    int requests() const { return requests_; }
    std::string url(const std::string& path) const { return "http://" + address_ + path; }
    void page(const std::string& path, const std::string& html) {
        server_.Get(path, [html](const httplib::Request&, httplib::Response& response) { response.set_content(html, "text/html"); });
    }

private:
    std::string address_;
    httplib::Server server_;
    std::thread thread_;
    bool bound_ = false;
    std::atomic<int> requests_{0};
};

}  // namespace gw::test
