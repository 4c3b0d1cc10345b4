// Sends only the head of a request over TLS (no body, whatever the head states), closes its side,
// and reads the answer: a service that bounds bodies must answer without waiting for one.
#pragma once

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <filesystem>
#include <string>

namespace gw::test {

struct HeadOnlyReply {
    int status = 0;
    std::string body;
};

inline HeadOnlyReply sendHeadOnly(int port, const std::filesystem::path& caFile, const std::string& head) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(context, caFile.c_str(), nullptr);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    BIO* bio = BIO_new_ssl_connect(context);
    BIO_set_conn_hostname(bio, ("127.0.0.1:" + std::to_string(port)).c_str());
    HeadOnlyReply reply;
    if (BIO_do_connect(bio) == 1) {
        BIO_write(bio, head.data(), static_cast<int>(head.size()));
        BIO_flush(bio);
        // Nothing more comes from this side: the service answers, then sees the end and closes.
        BIO_ssl_shutdown(bio);
        std::string answer;
        char buffer[4096];
        for (int n; (n = BIO_read(bio, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
        if (answer.rfind("HTTP/1.1 ", 0) == 0) reply.status = std::stoi(answer.substr(9, 3));
        if (const auto end = answer.find("\r\n\r\n"); end != std::string::npos) reply.body = answer.substr(end + 4);
    }
    BIO_free_all(bio);
    SSL_CTX_free(context);
    return reply;
}

}  // namespace gw::test
