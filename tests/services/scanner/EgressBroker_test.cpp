#include "services/scanner/EgressBroker.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>

#include "tests/services/scanner/LoopbackProbe.h"

using namespace gw::scanner;
using gw::test::CountingListener;
using gw::test::RawClient;
using gw::test::SocketPlace;

namespace {

AddressClass classOf(const char* text) {
    const auto address = NetworkAddress::parse(text);
    EXPECT_TRUE(address) << text;
    return classifyRange(*address);
}

std::string statusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

}  // namespace

TEST(ScannerAddressPolicy, RangesAreClassifiedAsTheyAreReached) {
    const struct {
        const char* address;
        AddressClass expected;
    } cases[] = {
        {"93.184.216.34", AddressClass::publicAddress},
        {"1.1.1.1", AddressClass::publicAddress},
        {"100.128.0.1", AddressClass::publicAddress},
        {"127.0.0.1", AddressClass::loopback},
        {"127.255.255.254", AddressClass::loopback},
        {"10.0.0.1", AddressClass::privateNetwork},
        {"172.16.0.1", AddressClass::privateNetwork},
        {"172.31.255.255", AddressClass::privateNetwork},
        {"172.32.0.1", AddressClass::publicAddress},
        {"192.168.1.1", AddressClass::privateNetwork},
        {"100.64.0.1", AddressClass::privateNetwork},
        {"169.254.169.254", AddressClass::linkLocal},
        {"224.0.0.1", AddressClass::multicast},
        {"0.0.0.0", AddressClass::unspecified},
        {"255.255.255.255", AddressClass::reserved},
        {"203.0.113.5", AddressClass::reserved},
        {"2a01::1", AddressClass::publicAddress},
        {"::1", AddressClass::loopback},
        {"::", AddressClass::unspecified},
        {"fe80::1", AddressClass::linkLocal},
        {"fd00::1", AddressClass::privateNetwork},
        {"ff02::1", AddressClass::multicast},
        {"2001:db8::1", AddressClass::reserved},
        {"::ffff:127.0.0.1", AddressClass::loopback},
        {"::ffff:10.1.2.3", AddressClass::privateNetwork},
        {"::ffff:8.8.8.8", AddressClass::publicAddress},
        {"64:ff9b::a9fe:a9fe", AddressClass::linkLocal},
        {"2002:0a00:0001::1", AddressClass::privateNetwork},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classOf(c.address), c.expected) << c.address;
}

TEST(ScannerAddressPolicy, OwnAddressesAreRefusedAndLoopbackOnlyByTheSwitch) {
    const auto own = *NetworkAddress::parse("8.8.4.4");
    AddressPolicy strict(false, {own});
    EXPECT_EQ(strict.classify(own), AddressClass::ownAddress);
    EXPECT_FALSE(strict.allows(own));
    EXPECT_FALSE(strict.allows(*NetworkAddress::parse("127.0.0.1")));
    EXPECT_TRUE(strict.allows(*NetworkAddress::parse("8.8.8.8")));

    AddressPolicy testing(true, {own});
    EXPECT_TRUE(testing.allows(*NetworkAddress::parse("127.0.0.1")));
    EXPECT_TRUE(testing.allows(*NetworkAddress::parse("::1")));
    EXPECT_FALSE(testing.allows(*NetworkAddress::parse("10.0.0.1")));
    EXPECT_FALSE(testing.allows(*NetworkAddress::parse("169.254.169.254")));
    EXPECT_FALSE(testing.allows(own));
}

TEST(ScannerEgressBroker, RefusesPrivateTargetsBeforeConnecting) {
    CountingListener listener;
    ASSERT_TRUE(listener.bound());
    EgressBroker broker(AddressPolicy(false), NameResolver());
    const SocketPlace place;
    ASSERT_TRUE(broker.start(place.path()));
    const std::string port = std::to_string(listener.port());
    for (const std::string& target : std::vector<std::string>{"127.0.0.1:" + port, "localhost:" + port, "10.0.0.1:443", "[::1]:" + port,
                                     "[::ffff:127.0.0.1]:" + port}) {
        RawClient client(broker.socketPath());
        ASSERT_TRUE(client.send("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n"));
        EXPECT_EQ(statusLine(client.receive()), "HTTP/1.1 403 Forbidden") << target;
    }
    broker.stop();
    EXPECT_EQ(listener.connections(), 0);
    const BrokerRecord record = broker.record();
    EXPECT_TRUE(record.origins.empty());
    ASSERT_EQ(record.refusals.size(), 5u);
    EXPECT_EQ(record.refusals[0].reason, "loopback");
    EXPECT_EQ(record.refusals[1].host, "localhost");
    EXPECT_EQ(record.refusals[1].reason, "loopback");
    EXPECT_EQ(record.refusals[2].reason, "private");
    EXPECT_EQ(record.refusals[3].reason, "loopback");
    EXPECT_EQ(record.refusals[4].reason, "loopback");
}

// A refused plain request must not look answered by its site: the browser would show the
// broker's status as the site's. Its connection closes with nothing said, and it counts as no
// request carried through.
TEST(ScannerEgressBroker, APlainRequestItDoesNotCarryIsClosedUnanswered) {
    CountingListener listener;
    ASSERT_TRUE(listener.bound());
    EgressBroker broker(AddressPolicy(false), NameResolver({"127.0.0.1:1"}));
    const SocketPlace place;
    ASSERT_TRUE(broker.start(place.path()));
    const std::string port = std::to_string(listener.port());
    for (const std::string& target : std::vector<std::string>{"127.0.0.1:" + port, "169.254.169.254", "[::ffff:10.0.0.1]",
                                                              "nothing-resolves.example"}) {
        RawClient client(broker.socketPath());
        ASSERT_TRUE(client.send("GET http://" + target + "/latest HTTP/1.1\r\nHost: " + target + "\r\n\r\n"));
        EXPECT_EQ(client.receive(), "") << target;
        EXPECT_TRUE(client.peerClosed()) << target;
    }
    broker.stop();
    EXPECT_EQ(listener.connections(), 0);
    const BrokerRecord record = broker.record();
    EXPECT_TRUE(record.origins.empty());
    EXPECT_EQ(record.requests, 0);
    std::vector<std::string> reasons;
    for (const RefusalRecord& refusal : record.refusals)
        reasons.push_back(refusal.host + " " + refusal.reason);
    EXPECT_EQ(reasons, (std::vector<std::string>{"127.0.0.1 loopback", "169.254.169.254 link-local", "::ffff:10.0.0.1 private",
                                                 "nothing-resolves.example dns_unavailable"}));
}

TEST(ScannerEgressBroker, TunnelsToAllowedAddressesAndCountsBytes) {
    CountingListener listener;
    EgressBroker broker(AddressPolicy(true), NameResolver());
    const SocketPlace place;
    ASSERT_TRUE(broker.start(place.path()));
    {
        RawClient client(broker.socketPath());
        const std::string target = "127.0.0.1:" + std::to_string(listener.port());
        ASSERT_TRUE(client.send("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n"));
        EXPECT_EQ(statusLine(client.receive()), "HTTP/1.1 200 Connection Established");
        ASSERT_TRUE(client.send("hello through the tunnel"));
        EXPECT_EQ(client.receive("tunnel"), "hello through the tunnel");
    }
    {
        // The switch allows loopback only: a private address stays refused.
        RawClient client(broker.socketPath());
        ASSERT_TRUE(client.send("CONNECT 10.0.0.1:443 HTTP/1.1\r\nHost: 10.0.0.1:443\r\n\r\n"));
        EXPECT_EQ(statusLine(client.receive()), "HTTP/1.1 403 Forbidden");
    }
    broker.stop();
    EXPECT_EQ(listener.connections(), 1);
    const BrokerRecord record = broker.record();
    ASSERT_EQ(record.origins.size(), 1u);
    EXPECT_EQ(record.origins[0].scheme, "https");
    EXPECT_EQ(record.origins[0].host, "127.0.0.1");
    EXPECT_EQ(record.origins[0].requests, 1);
    EXPECT_EQ(record.origins[0].bytes, 48);  // 24 bytes each way
    ASSERT_EQ(record.refusals.size(), 1u);
    EXPECT_EQ(record.refusals[0].reason, "private");
}

TEST(ScannerEgressBroker, ForwardsPlainRequestsInOriginForm) {
    httplib::Server origin;
    std::string seenTarget, seenProxyHeader = "absent";
    origin.Get("/page", [&](const httplib::Request& request, httplib::Response& response) {
        seenTarget = request.target;
        if (request.has_header("Proxy-Connection"))
            seenProxyHeader = request.get_header_value("Proxy-Connection");
        response.set_content("<p>plain</p>", "text/html");
    });
    const int originPort = origin.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { origin.listen_after_bind(); });
    while (!origin.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    EgressBroker broker(AddressPolicy(true), NameResolver());
    const SocketPlace place;
    ASSERT_TRUE(broker.start(place.path()));
    {
        RawClient client(broker.socketPath());
        const std::string host = "127.0.0.1:" + std::to_string(originPort);
        ASSERT_TRUE(client.send("GET http://" + host + "/page?x=1 HTTP/1.1\r\nHost: " + host +
                                "\r\nProxy-Connection: keep-alive\r\n\r\n"));
        const std::string answer = client.receive("</p>");
        EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK");
        EXPECT_NE(answer.find("<p>plain</p>"), std::string::npos);
    }
    broker.stop();
    origin.stop();
    serving.join();
    EXPECT_EQ(seenTarget, "/page?x=1");
    EXPECT_EQ(seenProxyHeader, "absent");
    const BrokerRecord record = broker.record();
    ASSERT_EQ(record.origins.size(), 1u);
    EXPECT_EQ(record.origins[0].scheme, "http");
    EXPECT_GT(record.origins[0].bytes, 100);
}

TEST(ScannerEgressBroker, CapsRequestsAndOriginsWithTheirCodes) {
    CountingListener first, second;
    BrokerLimits limits;
    limits.maxRequests = 3;
    limits.maxOrigins = 1;
    EgressBroker broker(AddressPolicy(true), NameResolver(), limits);
    const SocketPlace place;
    ASSERT_TRUE(broker.start(place.path()));
    const auto connect = [&](int port) {
        RawClient client(broker.socketPath());
        const std::string target = "127.0.0.1:" + std::to_string(port);
        client.send("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
        return statusLine(client.receive());
    };
    EXPECT_EQ(connect(first.port()), "HTTP/1.1 200 Connection Established");
    EXPECT_EQ(connect(second.port()), "HTTP/1.1 403 Forbidden");  // a second origin
    EXPECT_EQ(connect(first.port()), "HTTP/1.1 200 Connection Established");
    EXPECT_EQ(connect(first.port()), "HTTP/1.1 200 Connection Established");
    EXPECT_EQ(connect(first.port()), "HTTP/1.1 403 Forbidden");  // a fourth request
    broker.stop();
    EXPECT_EQ(second.connections(), 0);
    const BrokerRecord record = broker.record();
    EXPECT_EQ(record.capsMet, (std::set<std::string>{"origin_cap", "request_cap"}));
    EXPECT_EQ(record.requests, 3);
}

TEST(ScannerEgressBroker, RefusesMalformedHeadsAndStopsWithOpenTunnels) {
    CountingListener listener;
    EgressBroker broker(AddressPolicy(true), NameResolver());
    const SocketPlace place;
    ASSERT_TRUE(broker.start(place.path()));
    {
        RawClient client(broker.socketPath());
        client.send("CONNECT nonsense HTTP/1.1\r\n\r\n");
        EXPECT_EQ(statusLine(client.receive()), "HTTP/1.1 400 Bad Request");
    }
    // Whatever answered a plain request would pass for the site's answer: those close unanswered.
    for (const char* head : {"NONSENSE\r\n\r\n", "GET ftp://127.0.0.1/ HTTP/1.1\r\nHost: x\r\n\r\n"}) {
        RawClient client(broker.socketPath());
        client.send(head);
        EXPECT_EQ(client.receive(), "") << head;
        EXPECT_TRUE(client.peerClosed()) << head;
    }
    RawClient held(broker.socketPath());
    const std::string target = "127.0.0.1:" + std::to_string(listener.port());
    held.send("CONNECT " + target + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(statusLine(held.receive()), "HTTP/1.1 200 Connection Established");
    const auto before = std::chrono::steady_clock::now();
    broker.stop();  // the open tunnel does not hold it up
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
}

// Once the visit shuts the way out, nothing more leaves: an open tunnel is cut, a connection
// waiting for its announcement is let go at once, and a new one is closed unanswered without
// reaching its destination, announced or not. Until then the same destination is served.
TEST(ScannerEgressBroker, OnceShutNothingMoreGoesOut) {
    CountingListener listener;
    BrokerLimits limits;
    limits.announcementWait = std::chrono::seconds(30);
    EgressBroker broker(AddressPolicy(true), NameResolver(), limits);
    const SocketPlace place;
    ASSERT_TRUE(broker.start(place.path()));
    broker.requireAnnouncements();
    broker.expect("127.0.0.1", listener.port());
    const std::string target = "127.0.0.1:" + std::to_string(listener.port());
    const std::string connect = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
    RawClient open(broker.socketPath());
    ASSERT_TRUE(open.send(connect));
    ASSERT_EQ(statusLine(open.receive()), "HTTP/1.1 200 Connection Established");
    ASSERT_TRUE(open.send("before"));
    ASSERT_EQ(open.receive("before"), "before");
    // Never announced: it waits for its announcement, or is still unread when the broker shuts.
    RawClient waiting(broker.socketPath());
    ASSERT_TRUE(waiting.send("CONNECT 127.0.0.2:443 HTTP/1.1\r\nHost: 127.0.0.2:443\r\n\r\n"));
    const auto shutAt = std::chrono::steady_clock::now();
    broker.shut();
    EXPECT_EQ(waiting.receive(), "");
    EXPECT_TRUE(waiting.peerGone());
    EXPECT_LT(std::chrono::steady_clock::now() - shutAt, std::chrono::seconds(10));  // not the announcement's wait
    open.send("after");
    EXPECT_EQ(open.receive("after"), "");
    EXPECT_TRUE(open.peerGone());
    for (const std::string& head : {connect, "GET http://" + target + "/ HTTP/1.1\r\nHost: " + target + "\r\n\r\n"}) {
        RawClient late(broker.socketPath());
        late.send(head);
        EXPECT_EQ(late.receive(), "") << head;
        EXPECT_TRUE(late.peerGone()) << head;
    }
    broker.stop();
    EXPECT_EQ(listener.connections(), 1);
    const BrokerRecord record = broker.record();
    EXPECT_EQ(record.requests, 1);
    EXPECT_GE(record.refusedOnceShut, 3);
    EXPECT_TRUE(record.refusals.empty());  // the page was blocked from nothing it needed
}

namespace {

// An origin whose queue of connections waiting to be accepted is full (one held there unaccepted):
// the system answers no new connection's opening, so a connection to it stays under way (its
// opening sent again now and then) until the origin takes the one it holds. It then counts every
// connection that reaches it.
class FullOrigin {
public:
    FullOrigin() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in in{};
        in.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &in.sin_addr);
        socklen_t length = sizeof in;
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0 && listen(fd_, 0) == 0 &&
                 getsockname(fd_, reinterpret_cast<sockaddr*>(&in), &length) == 0;
        port_ = ntohs(in.sin_port);
        held_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bound_ = bound_ && connect(held_, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0;
    }
    ~FullOrigin() {
        close(held_);
        close(fd_);
    }
    bool bound() const { return bound_; }
    int port() const { return port_; }
    // Whether a connection to the origin is under way: its opening sent, no answer yet.
    bool connectionUnderWay() const {
        std::ifstream table("/proc/net/tcp");
        std::string line;
        std::getline(table, line);
        char wanted[8];
        std::snprintf(wanted, sizeof wanted, ":%04X", port_);
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (state == "02" && remote.size() >= 5 && remote.substr(remote.size() - 5) == wanted)
                return true;
        }
        return false;
    }
    // Takes the connection it held, and every one that has reached it since; counts the latter.
    int acceptAll() {
        int reached = 0;
        for (int accepted = 0;; ++accepted) {
            const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return reached;
            close(client);
            if (accepted > 0 || taken_)
                ++reached;
            taken_ = true;
        }
    }

private:
    int fd_ = -1;
    int held_ = -1;
    int port_ = 0;
    bool bound_ = false;
    bool taken_ = false;
};

}  // namespace

// A connection the broker is opening when the visit shuts the way out is cut there: the origin
// never sees it complete, however long it would have been given. (The origin answers no opening
// until it takes the connection it holds, which it does once the broker is shut; the broker would
// then have completed its handshake on its next try.)
TEST(ScannerEgressBroker, AConnectionUnderWayWhenShutNeverReachesItsOrigin) {
    FullOrigin origin;
    ASSERT_TRUE(origin.bound());
    BrokerLimits limits;
    limits.connectTimeout = std::chrono::seconds(60);
    EgressBroker broker(AddressPolicy(true), NameResolver(), limits);
    const SocketPlace place;
    ASSERT_TRUE(broker.start(place.path()));
    const std::string target = "127.0.0.1:" + std::to_string(origin.port());
    RawClient client(broker.socketPath());
    ASSERT_TRUE(client.send("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n"));
    const auto asked = std::chrono::steady_clock::now();
    while (!origin.connectionUnderWay() && std::chrono::steady_clock::now() - asked < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(origin.connectionUnderWay());
    const auto shutAt = std::chrono::steady_clock::now();
    broker.shut();
    EXPECT_EQ(origin.acceptAll(), 0);  // the origin would now answer an opening
    EXPECT_EQ(client.receive(), "");
    EXPECT_TRUE(client.peerGone());
    broker.stop();
    // Not the connect's own time limit: the shut ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - shutAt, std::chrono::seconds(30));
    EXPECT_FALSE(origin.connectionUnderWay());
    EXPECT_EQ(origin.acceptAll(), 0);
    const BrokerRecord record = broker.record();
    EXPECT_EQ(record.requests, 0);
    EXPECT_TRUE(record.origins.empty());
}

// The connections the browser still held as they ended are noted, once their server had sent
// data: the browser's reader takes a body cut there for a whole one. Not those the browser ended
// itself, nor those the visit's shut cut.
TEST(ScannerEgressBroker, NotesTheConnectionsThatEndedUnderTheBrowser) {
    const struct {
        const char* name;
        bool serverSends;  // the origin answers before the connection ends
        const char* ender;  // "origin", "browser" or "shut"
        bool noted;
    } cases[] = {
        {"the origin ends it after its answer", true, "origin", true},
        {"the origin ends it unanswered", false, "origin", false},
        {"the browser ends it", true, "browser", false},
        {"the shut cuts it", true, "shut", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An origin that answers a line with 200 bytes and then, if it ends the connection, ends it.
        const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in in{};
        in.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &in.sin_addr);
        socklen_t length = sizeof in;
        ASSERT_TRUE(bind(listener, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0 && listen(listener, 4) == 0 &&
                    getsockname(listener, reinterpret_cast<sockaddr*>(&in), &length) == 0);
        const int port = ntohs(in.sin_port);
        std::thread origin([&, listener] {
            const int client = accept(listener, nullptr, nullptr);
            char line[64];
            if (recv(client, line, sizeof line, 0) > 0 && c.serverSends)
                send(client, std::string(200, 'x').data(), 200, MSG_NOSIGNAL);
            if (std::string(c.ender) == "origin") {
                shutdown(client, SHUT_RDWR);
            } else {
                while (recv(client, line, sizeof line, 0) > 0) {
                }
            }
            close(client);
        });
        EgressBroker broker(AddressPolicy(true), NameResolver());
        const SocketPlace place;
        EXPECT_TRUE(broker.start(place.path()));
        const std::string target = "127.0.0.1:" + std::to_string(port);
        {
            RawClient client(broker.socketPath());
            EXPECT_TRUE(client.send("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n"));
            EXPECT_EQ(statusLine(client.receive()), "HTTP/1.1 200 Connection Established");
            EXPECT_TRUE(client.send("ask\n"));
            if (c.serverSends) {
                EXPECT_EQ(client.receive(std::string(200, 'x')), std::string(200, 'x'));
            }
            if (std::string(c.ender) == "origin") {
                client.receive("never said");  // until the origin's end reaches the browser
                EXPECT_TRUE(client.peerClosed());
            } else if (std::string(c.ender) == "shut") {
                broker.shut();
            }
        }
        origin.join();
        broker.stop();
        close(listener);
        const BrokerRecord record = broker.record();
        ASSERT_EQ(record.endedUnderBrowser.size(), c.noted ? 1u : 0u);
        if (c.noted) {
            EXPECT_EQ(record.endedUnderBrowser[0].host, "127.0.0.1");
            EXPECT_EQ(record.endedUnderBrowser[0].port, port);
            EXPECT_LE(record.endedUnderBrowser[0].lastData, record.endedUnderBrowser[0].ended);
        }
    }
}
