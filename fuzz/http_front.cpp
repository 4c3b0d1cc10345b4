// Fuzz target for the services' HTTP front: arbitrary bytes sent on one connection, then the end of
// the stream, to a plain HttpService with an exact GET route, a POST route with a small body limit
// and a prefix route. Beyond not crashing or leaking, whatever comes back is HTTP answers, and the
// service still answers a plain request after every so many inputs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "services/common/HttpService.h"
#include "services/common/ServiceLog.h"

namespace {

using gw::services::HttpAnswer;
using gw::services::HttpRequest;
using gw::services::HttpService;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "http_front: %s\n", what);
    std::abort();
}

HttpService& service() {
    static HttpService* const running = [] {
        gw::services::ServiceLog::setSink([](std::string_view) {});
        HttpService::Settings settings;
        settings.callerHeader = "X-Forwarded-For";
        settings.workers = 2;
        settings.ioThreads = 2;
        settings.headerBytes = 2048;
        settings.headerFields = 20;
        auto* made = new HttpService(settings);
        made->get("/a", [](const HttpRequest&) { return HttpAnswer::json(200, "{}"); });
        made->post("/b", 64, [](const HttpRequest& request) {
            return HttpAnswer::json(200, "{\"length\":" + std::to_string(request.body.size()) + "}");
        });
        made->prefix("/c/", 8, 64, [](const HttpRequest& request) {
            return HttpAnswer::json(request.method == "DELETE" ? 204 : 200, "{}");
        });
        made->start();
        return made;
    }();
    return *running;
}

// Sends `bytes` on a new connection, ends the stream (unless `endStream` is false), and reads until
// the service closes.
std::string exchange(std::string_view bytes, bool endStream = true) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) fail("no socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(service().port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval patience{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fail("cannot connect");
    // The service may close before it has read everything (a refusal): the rest is not sent.
    for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    if (endStream) ::shutdown(fd, SHUT_WR);
    std::string answers;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno == ECONNRESET)) break;
        if (n < 0) fail("the service neither answered nor closed the connection");
        answers.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static unsigned long inputs = 0;
    const std::string answers = exchange(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!answers.empty() && answers.rfind("HTTP/1.", 0) != 0) fail("an answer that is not HTTP");
    if (++inputs % 256 == 0 &&
        // A caller that has ended its side before its turn on the pool counts as gone (503), so
        // this one keeps its side open and asks the service to close.
        exchange("GET /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", false).rfind("HTTP/1.1 200 ", 0) != 0) {
        fail("the service no longer answers a plain request");
    }
    return 0;
}
