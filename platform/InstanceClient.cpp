#include "platform/InstanceClient.h"

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/InstanceFrame.h"

namespace gw {

namespace {

using Clock = std::chrono::steady_clock;

// How long a sender keeps checking for the owner's answer without going to sleep. The owner
// answers as soon as it has read the frame, usually well within this; waking a process that
// sleeps costs about as much again on many machines (virtual CPUs above all), and every click
// would pay it.
constexpr auto answerSpin = std::chrono::microseconds(500);

enum class Attempt { answered, nobody, wrongPeer, expired };

int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Waits for one poll event on fd; false at the deadline.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    while (true) {
        pollfd entry {fd, events, 0};
        const int ready = poll(&entry, 1, millisecondsUntil(deadline));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

Attempt attempt(const sockaddr_un& address, std::string_view frame, Clock::time_point deadline,
                InstanceFrame::Reply& reply) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Attempt::nobody;
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};

    // A full backlog answers EAGAIN at once; treated like an owner that is not there yet.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return Attempt::nobody;

    ucred peer {};
    socklen_t length = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer ||
        peer.uid != geteuid()) {
        return Attempt::wrongPeer;
    }

    std::size_t sent = 0;
    while (sent < frame.size()) {
        const ssize_t n = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            if (!waitFor(fd, POLLOUT, deadline)) return Attempt::expired;
        } else {
            return Attempt::nobody;
        }
    }
    shutdown(fd, SHUT_WR);

    // The owner answers after it has read the frame: first checked for without sleeping (giving
    // way to any other thread that can run here, the owner's included), then waited for.
    const auto spinUntil = std::min(deadline, Clock::now() + answerSpin);
    while (true) {
        const bool spinning = Clock::now() < spinUntil;
        if (!spinning && !waitFor(fd, POLLIN, deadline)) return Attempt::expired;
        unsigned char byte = 0;
        const ssize_t n = recv(fd, &byte, 1, 0);
        if (n == 1) {
            reply = static_cast<InstanceFrame::Reply>(byte);
            return Attempt::answered;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            if (spinning) sched_yield();
            continue;
        }
        return Attempt::nobody;  // closed without a reply (the owner went away)
    }
}

}  // namespace

InstanceClient::Result InstanceClient::send(const std::string& socketPath, std::string_view frame,
                                            Clock::time_point deadline, const std::function<bool()>& betweenAttempts) {
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path) return Result::noAnswer;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);

    auto pause = std::chrono::milliseconds(2);
    while (true) {
        InstanceFrame::Reply reply = InstanceFrame::Reply::refused;
        switch (attempt(address, frame, deadline, reply)) {
        case Attempt::answered:
            switch (reply) {
            case InstanceFrame::Reply::accepted: return Result::delivered;
            case InstanceFrame::Reply::busy: return Result::busy;
            default: return Result::refused;
            }
        case Attempt::wrongPeer: return Result::wrongPeer;
        case Attempt::expired: return Result::noAnswer;
        case Attempt::nobody: break;
        }
        if (betweenAttempts && betweenAttempts()) return Result::abandoned;
        if (Clock::now() + pause >= deadline) return Result::noAnswer;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
}

}  // namespace gw
