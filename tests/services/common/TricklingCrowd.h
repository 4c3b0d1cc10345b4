// A crowd of plain-HTTP connections from a few addresses, each stating a large body and sending a
// few bytes of it every 50 ms (or at a pace in bytes a second), on a thread of its own; each starts again (a connection of its own)
// a second after it is answered: 408 past its deadline or when it gave way, 503 beyond its
// caller's part.
#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/services/common/RawConnection.h"

namespace gw::test {

// What a trickling crowd sends.
struct TricklePace {
    std::size_t stated = 512 * 1024;  // what each body states
    std::size_t bytesEachRound = 1;   // sent every 50 ms
    std::size_t bytesPerSecond = 0;   // or, when not 0, what is due at this pace (rounded down) each round
    std::string addresses = "127.13.0.";  // the crowd's addresses, this followed by 1, 2...
    std::string path = "/report";
};

class TricklingCrowd {
public:
    using Pace = TricklePace;

    TricklingCrowd(int port, int addresses, int connectionsEach, Pace pace = {})
        : port_(port), pace_(std::move(pace)), connections_(static_cast<std::size_t>(addresses * connectionsEach)) {
        for (int address = 1; address <= addresses; ++address)
            for (int i = 0; i < connectionsEach; ++i)
                slots_.push_back({pace_.addresses + std::to_string(address), nullptr, false, 0});
        thread_ = std::thread([this] { run(); });
    }
    ~TricklingCrowd() { stop(); }
    TricklingCrowd(const TricklingCrowd&) = delete;
    TricklingCrowd& operator=(const TricklingCrowd&) = delete;

    void stop() {
        going_ = false;
        if (thread_.joinable()) thread_.join();
    }
    // Rounds of bytes sent to every connection.
    int rounds() const { return rounds_; }
    // Connections answered at least once.
    int answered() const { return answered_; }
    std::size_t connections() const { return connections_; }

private:
    struct Slot {
        std::string source;
        std::unique_ptr<RawConnection> connection;
        bool answered = false;
        int againAt = 0;  // the round it starts again in
    };

    void run() {
        while (going_) {
            // What this round sends: at a pace in bytes a second, what became due since the last.
            const std::size_t due = pace_.bytesPerSecond == 0
                                        ? pace_.bytesEachRound
                                        : pace_.bytesPerSecond * (rounds_ + 1) / 20 - pace_.bytesPerSecond * rounds_ / 20;
            const std::string step(due, 'x');
            const auto round = std::chrono::steady_clock::now();
            std::vector<pollfd> watched;
            for (const Slot& slot : slots_)
                watched.push_back({slot.connection ? slot.connection->fd() : -1, POLLIN | POLLRDHUP, 0});
            ::poll(watched.data(), watched.size(), 0);
            for (std::size_t i = 0; i < slots_.size(); ++i) {
                Slot& slot = slots_[i];
                if (slot.connection && watched[i].revents != 0) {
                    if (!slot.answered) ++answered_;
                    slot.answered = true;
                    slot.connection.reset();
                    slot.againAt = rounds_ + 20;
                }
                if (!slot.connection && rounds_ >= slot.againAt) {
                    slot.connection = RawConnection::open(port_, slot.source, std::nullopt, true, std::chrono::seconds(2));
                    if (slot.connection &&
                        !slot.connection->write("POST " + pace_.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                                std::to_string(pace_.stated) + "\r\n\r\n"))
                        slot.connection.reset();
                }
                if (slot.connection && !step.empty() && !slot.connection->write(step)) slot.connection.reset();
            }
            ++rounds_;
            // The crowd's own pace.
            std::this_thread::sleep_until(round + std::chrono::milliseconds(50));
        }
        slots_.clear();
    }

    const int port_;
    const Pace pace_;
    const std::size_t connections_;
    std::vector<Slot> slots_;
    std::atomic<bool> going_{true};
    std::atomic<int> rounds_{0};
    std::atomic<int> answered_{0};
    std::thread thread_;
};

}  // namespace gw::test
