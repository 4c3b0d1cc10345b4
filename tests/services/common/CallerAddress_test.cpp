// A caller is its address, an IPv6 one by its /64: the name the connection caps and the allowances
// count. The addresses of this machine's loopback are all the test can connect from, so the
// grouping is shown on the names and on the caps' own counting, and its wiring with one real
// connection from ::1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "services/common/CallerAddress.h"
#include "services/common/ConnectionCaps.h"
#include "services/common/HttpService.h"
#include "services/common/ServiceLog.h"

namespace gw::services {
namespace {

TEST(ServicesCallers, AnIPv6CallerIsItsSlash64) {
    const struct {
        const char* address;
        std::optional<std::string> caller;
    } cases[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"127.0.0.1", "127.0.0.1"},
        {"::ffff:192.0.2.7", "192.0.2.7"},  // IPv4 written as IPv6 stays IPv4
        {"::FFFF:c000:0207", "192.0.2.7"},
        {"2001:db8:1:2::5", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
        {"2001:0DB8:0001:0002:0000:0000:0000:0001", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::5", "2001:db8:1:3::/64"},
        {"::1", "::/64"},
        {"fe80::1", "fe80::/64"},
        {"::", "::/64"},
        // Not exactly an address: names no caller.
        {"", std::nullopt},
        {"anything-at-all-1", std::nullopt},
        {"192.0.2.7:443", std::nullopt},
        {"[2001:db8::1]", std::nullopt},
        {"fe80::1%eth0", std::nullopt},
        {" 192.0.2.7", std::nullopt},
        {"192.0.2", std::nullopt},
        {"192.0.2.256", std::nullopt},
        {"2001:db8::/64", std::nullopt},
        {"2001:db8:1:2:3:4:5:6:7", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(CallerAddress::callerOf(c.address), c.caller) << '"' << c.address << '"';

    const std::vector<std::string> proxy = {"127.0.0.1", "2001:db8::7"};
    EXPECT_TRUE(CallerAddress::isAmong("127.0.0.1", proxy));
    EXPECT_TRUE(CallerAddress::isAmong("::ffff:127.0.0.1", proxy));
    EXPECT_TRUE(CallerAddress::isAmong("2001:DB8:0:0::7", proxy));
    EXPECT_FALSE(CallerAddress::isAmong("127.0.0.2", proxy));
    EXPECT_FALSE(CallerAddress::isAmong("2001:db8::8", proxy));  // the same /64 is not the proxy
    EXPECT_FALSE(CallerAddress::isAmong("not an address", {"not an address"}));
}

// The per-caller cap counts an IPv6 caller's whole /64, and an IPv4 address however it is written.
TEST(ServicesCallers, TheConnectionCapsCountAnIPv6CallerByItsSlash64) {
    ServiceLog::setSink([](std::string_view) {});
    ConnectionCaps caps(100, 2);
    auto first = caps.admit("2001:db8:1:2::1");
    auto second = caps.admit("2001:db8:1:2:ffff::2");
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(caps.admit("2001:db8:1:2:abcd:1:2:3"));  // a third from one /64
    EXPECT_TRUE(caps.admit("2001:db8:1:3::1"));           // the next /64 is another caller
    auto mapped = caps.admit("::ffff:192.0.2.7");
    auto plain = caps.admit("192.0.2.7");
    ASSERT_TRUE(mapped && plain);
    EXPECT_FALSE(caps.admit("192.0.2.7"));
    first.reset();
    EXPECT_TRUE(caps.admit("2001:db8:1:2::99"));  // a connection that ends makes room
    ServiceLog::setSink({});
}

// A connection to [::1]:port from ::1, or nothing.
std::optional<int> connectFromIPv6Loopback(int port) {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(static_cast<std::uint16_t>(port));
    to.sin6_addr = in6addr_loopback;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return fd;
}

// A real connection from ::1 is named by its /64, and counted by it against the cap.
TEST(ServicesCallers, AConnectionFromIPv6IsNamedAndCountedByItsSlash64) {
    HttpService::Settings settings;
    settings.host = "::1";
    settings.connectionsPerCaller = 1;
    HttpService service(settings);
    service.get("/who", [](const HttpRequest& request) { return HttpAnswer{200, "text/plain", request.caller, {}}; });
    service.start();
    const auto first = connectFromIPv6Loopback(service.port());
    ASSERT_TRUE(first);
    const std::string request = "GET /who HTTP/1.1\r\nHost: localhost\r\n\r\n";
    ASSERT_EQ(::send(*first, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string answer;
    char buffer[4096];
    while (answer.find("\r\n\r\n") == std::string::npos || !answer.ends_with("::/64")) {
        const ssize_t got = ::recv(*first, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\n::/64")) << answer;
    // The first connection stays open: a second from the same /64 is closed as it comes.
    const auto second = connectFromIPv6Loopback(service.port());
    ASSERT_TRUE(second);
    EXPECT_LE(::recv(*second, buffer, sizeof buffer, 0), 0);
    ::close(*second);
    ::close(*first);
    service.stop();
}

}  // namespace
}  // namespace gw::services
