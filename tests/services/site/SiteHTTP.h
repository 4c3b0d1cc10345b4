// Plain HTTPS requests to the site for the refusal tests (cpp-httplib's client, verifying the
// site's certificate against the test CA).
#pragma once

#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "tests/services/common/HeadOnlyRequest.h"

namespace gw::test {

struct SiteReply {
    int status = 0;
    std::string body;
    nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

inline SiteReply post(int port, const std::filesystem::path& caFile, const std::string& path, const std::string& body) {
    httplib::SSLClient client("127.0.0.1", port);
    client.set_ca_cert_path(caFile.c_str());
    client.enable_server_certificate_verification(true);
    client.set_read_timeout(std::chrono::seconds(20));
    const auto answer = client.Post(path.c_str(), body, "application/json");
    if (!answer) return {};
    return {answer->status, answer->body};
}

inline SiteReply get(int port, const std::filesystem::path& caFile, const std::string& path) {
    httplib::SSLClient client("127.0.0.1", port);
    client.set_ca_cert_path(caFile.c_str());
    client.enable_server_certificate_verification(true);
    const auto answer = client.Get(path.c_str());
    if (!answer) return {};
    return {answer->status, answer->body};
}

// The head of a POST that states a body of `length` bytes, and nothing more.
inline SiteReply postHeadOnly(int port, const std::filesystem::path& caFile, const std::string& path, std::size_t length) {
    const auto reply = sendHeadOnly(port, caFile,
                                    "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                    "Content-Length: " + std::to_string(length) + "\r\n\r\n");
    return {reply.status, reply.body};
}

}  // namespace gw::test
