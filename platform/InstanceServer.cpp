#include "platform/InstanceServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>

namespace gw {

namespace {

using Clock = std::chrono::steady_clock;

struct Connection {
    int fd;
    Clock::time_point deadline;
    std::string bytes;
    std::size_t expected = InstanceFrame::headerSize;  // header first, then the announced size
};

void closeQuietly(int fd) {
    while (close(fd) != 0 && errno == EINTR) {
    }
}

}  // namespace

InstanceServer::InstanceServer(int listenFD, std::string appID, FrameHandler onFrame, DropHandler onDrop,
                               Limits limits)
    : listenFD_(listenFD),
      wakeFD_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      appID_(std::move(appID)),
      onFrame_(std::move(onFrame)),
      onDrop_(std::move(onDrop)),
      limits_(limits) {
    const int flags = fcntl(listenFD_, F_GETFL);
    if (flags >= 0) fcntl(listenFD_, F_SETFL, flags | O_NONBLOCK);
    worker_ = std::thread([this] { run(); });
}

InstanceServer::~InstanceServer() {
    const std::uint64_t one = 1;
    if (wakeFD_ >= 0 && write(wakeFD_, &one, sizeof one) < 0) {
        // The worker also ends when the eventfd is unusable; nothing more to do.
    }
    if (worker_.joinable()) worker_.join();
    if (wakeFD_ >= 0) closeQuietly(wakeFD_);
}

void InstanceServer::run() {
    if (wakeFD_ < 0) return;
    std::vector<Connection> connections;
    const uid_t self = geteuid();
    // Out of descriptors or memory: stop accepting for a moment instead of spinning.
    Clock::time_point acceptPausedUntil{};

    auto drop = [&](std::size_t index, std::optional<Drop> reason) {
        closeQuietly(connections[index].fd);
        connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(index));
        if (reason && onDrop_) onDrop_(*reason);
    };

    // Reads what connection `index` has sent so far, all of it; once the whole frame is there,
    // hands it over, answers and closes. Nothing to read yet leaves the connection waiting.
    auto serve = [&](std::size_t index) {
        Connection& connection = connections[index];
        while (true) {
            char buffer[16384];
            const std::size_t want = std::min(sizeof buffer, connection.expected - connection.bytes.size());
            const ssize_t n = recv(connection.fd, buffer, want, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return;
            if (n <= 0) {
                drop(index, Drop::truncated);
                return;
            }
            connection.bytes.append(buffer, static_cast<std::size_t>(n));
            if (connection.bytes.size() < connection.expected) continue;
            if (connection.expected == InstanceFrame::headerSize) {
                auto size = InstanceFrame::frameSize(connection.bytes);
                if (!size) {
                    drop(index, Drop::oversized);
                    return;
                }
                connection.expected = *size;
                if (connection.bytes.size() < connection.expected) continue;
            }
            break;
        }
        auto frame = InstanceFrame::decode(connection.bytes);
        std::optional<Drop> reason;
        InstanceFrame::Reply reply = InstanceFrame::Reply::refused;
        if (!frame) {
            reason = Drop::malformed;
        } else if (frame->appID != appID_) {
            reason = Drop::otherApp;
        } else {
            reply = onFrame_(std::move(*frame));
        }
        if (reason && onDrop_) onDrop_(*reason);  // before the reply, so the sender sees it done
        const auto byte = static_cast<unsigned char>(reply);
        // A fresh socket's send buffer always takes one byte; a sender that left gets nothing.
        if (send(connection.fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
            // Nothing to tell: the sender is gone, and the frame (if accepted) stands.
        }
        drop(index, std::nullopt);
    };

    while (true) {
        std::vector<pollfd> watched;
        watched.push_back({wakeFD_, POLLIN, 0});
        const bool accepting = connections.size() < limits_.maxConnections && Clock::now() >= acceptPausedUntil;
        if (accepting) watched.push_back({listenFD_, POLLIN, 0});
        for (const Connection& connection : connections) watched.push_back({connection.fd, POLLIN, 0});

        int timeout = Clock::now() < acceptPausedUntil ? 100 : -1;
        if (!connections.empty()) {
            auto nearest = std::min_element(connections.begin(), connections.end(), [](auto& a, auto& b) {
                               return a.deadline < b.deadline;
                           })->deadline;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nearest - Clock::now()).count() + 1;
            const int untilDeadline = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
            timeout = timeout < 0 ? untilDeadline : std::min(timeout, untilDeadline);
        }
        const int ready = poll(watched.data(), watched.size(), timeout);
        if (ready < 0 && errno != EINTR) return;
        if (watched[0].revents != 0) return;  // asked to stop

        // Read the connections first (indices shift as they are removed, so walk backwards).
        const std::size_t firstConnection = accepting ? 2 : 1;
        for (std::size_t k = connections.size(); k-- > 0;) {
            const short events = ready > 0 ? watched[firstConnection + k].revents : 0;
            if (events == 0) {
                if (Clock::now() >= connections[k].deadline) drop(k, Drop::timedOut);
                continue;
            }
            serve(k);
        }
        if (accepting && ready > 0 && (watched[1].revents & POLLIN) != 0) {
            while (connections.size() < limits_.maxConnections) {
                const int fd = accept4(listenFD_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0) {
                    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                        acceptPausedUntil = Clock::now() + std::chrono::milliseconds(100);
                    }
                    break;
                }
                ucred peer {};
                socklen_t length = sizeof peer;
                if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer ||
                    peer.uid != self) {
                    closeQuietly(fd);
                    if (onDrop_) onDrop_(Drop::foreignPeer);
                    continue;
                }
                connections.push_back({fd, Clock::now() + limits_.readDeadline, {}});
                // A sender writes its frame right after connecting: it is usually here already.
                serve(connections.size() - 1);
            }
        }
    }
}

}  // namespace gw
