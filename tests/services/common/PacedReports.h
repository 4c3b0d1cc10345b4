// Problem reports as honest callers send them to a service on loopback, in plain HTTP: a route
// that keeps the size of every body it is given, and a report sent at a steady pace from an
// address of the test's choosing.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "services/common/HttpService.h"
#include "tests/services/common/AnswerHeads.h"
#include "tests/services/common/RawConnection.h"

namespace gw::test {

// The largest report a route takes.
constexpr std::size_t reportLimit = 512 * 1024;

// A report route that keeps the size of every body it is given.
struct Reports {
    std::mutex mutex;
    std::vector<std::size_t> stored;
    void route(services::HttpService& service) {
        service.post("/report", reportLimit, [this](const services::HttpRequest& request) {
            std::lock_guard lock(mutex);
            stored.push_back(request.body.size());
            return services::HttpAnswer::json(200, "{}");
        });
    }
    std::size_t count(std::size_t size) {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(std::count(stored.begin(), stored.end(), size));
    }
};

inline std::string reportHead(std::size_t length) {
    return "POST /report HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// A report of `size` bytes sent from `source` at `rate` bytes a second, a piece every 125 ms on a
// schedule kept from its first byte (a late piece does not push the others back): its status, 0
// when the connection was cut or nothing came within 10 s of its last byte.
inline int sendAtPace(int port, const std::string& source, std::size_t size, std::size_t rate) {
    using namespace std::chrono_literals;
    const auto connection = RawConnection::open(port, source, std::nullopt, true, 10s);
    if (!connection || !connection->write(reportHead(size))) return 0;
    const std::size_t piece = std::max<std::size_t>(1, rate / 8);
    const auto start = std::chrono::steady_clock::now();
    std::size_t sent = 0;
    for (int step = 0; sent < size; ++step) {
        std::this_thread::sleep_until(start + step * 125ms);
        const std::size_t now = std::min(piece, size - sent);
        if (!connection->write(std::string(now, 'r'))) return 0;
        sent += now;
    }
    AnswerHeads heads(*connection);
    return heads.final(10s);
}

}  // namespace gw::test
