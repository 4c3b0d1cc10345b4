#include "stores/SingleInstance.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "BuildConfig.h"
#include "platform/InstanceClaim.h"
#include "platform/InstanceFrame.h"
#include "platform/InstanceLock.h"
#include "platform/InstanceServer.h"
#include "stores/LockedBox.h"
#include "stores/Log.h"

namespace gw {

namespace {

struct Pending {
    bool show = false;
    OpenURLsEvent event;
};

struct State {
    LockedBox<std::optional<int>> lockDescriptor{std::nullopt};

    std::mutex mutex;               // guards queue and dispatcher
    std::deque<Pending> queue;      // received, not yet delivered, in arrival order
    QObject* dispatcher = nullptr;  // main-thread object that drains the queue; made on registration

    // Main thread only.
    std::function<void()> showHandler;
    std::function<void(const OpenURLsEvent&)> openHandler;
    std::unique_ptr<InstanceServer> server;
    int socketFD = -1;
    int exitStatus = 0;
    std::string failure;
};

// Never destroyed: the worker thread may still run while the process exits.
State& state() {
    static State* instance = new State();
    return *instance;
}

void report(const std::string& message) {
    const std::string line = "glintwatch: " + message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

std::string shapeOf(const InstanceFailure& failure) {
    return "single-instance: cannot " + std::string(failure.stage) + " " + Log::errorShape(failure.error);
}

// Words for the start-failure window and standard error; the log keeps the domain and code.
std::string describe(const Error& error) {
    if (error.domain == Error::posixDomain) return std::strerror(static_cast<int>(error.code));
    if (error.domain == Error::fileDomain) {
        switch (error.code) {
            case Error::fileNoSuchFile:
            case Error::fileReadNoSuchFile: return "it does not exist";
            case Error::fileReadNoPermission: return "it may not be read";
            case Error::fileWriteNoPermission:
                return "it is not a private folder of yours (it is a link, belongs to another user, or others may "
                       "use it)";
            case Error::fileWriteInvalidFileName: return "its name is not usable";
            default: break;
        }
    }
    return "an unexpected error";
}

std::string activationToken() {
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') return value;
    }
    return {};
}

std::vector<std::string> ownExecutables() {
    std::string buffer(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return {};
    buffer.resize(static_cast<std::size_t>(length));
    return {buffer};
}

InstanceFrame frameForLinks(const std::vector<std::string>& links) {
    auto sender = SourceApplication::fromAncestors(build::appID, ownExecutables());
    return InstanceFrame::forLinks(build::appID, links, std::move(sender), activationToken());
}

OpenURLsEvent eventOf(InstanceFrame&& frame) {
    return OpenURLsEvent{std::move(frame.urls), frame.leftOutCount, std::move(frame.sender),
                         std::move(frame.activationToken)};
}

void drain();

void postDrain(QObject* dispatcher) {
    QMetaObject::invokeMethod(dispatcher, [] { drain(); }, Qt::QueuedConnection);
}

// Main thread: delivers, in arrival order, every queued request whose handler is registered.
void drain() {
    State& s = state();
    std::vector<Pending> ready;
    {
        std::lock_guard<std::mutex> guard(s.mutex);
        std::deque<Pending> waiting;
        for (Pending& pending : s.queue) {
            const bool deliverable = pending.show ? static_cast<bool>(s.showHandler) : static_cast<bool>(s.openHandler);
            if (deliverable) {
                ready.push_back(std::move(pending));
            } else {
                waiting.push_back(std::move(pending));
            }
        }
        s.queue = std::move(waiting);
    }
    for (const Pending& pending : ready) {
        if (pending.show) {
            if (s.showHandler) s.showHandler();
        } else if (s.openHandler) {
            s.openHandler(pending.event);
        }
    }
}

// Worker thread (or claim(), before the server starts): queues one request.
InstanceFrame::Reply enqueue(InstanceFrame&& frame) {
    State& s = state();
    QObject* dispatcher = nullptr;
    {
        std::lock_guard<std::mutex> guard(s.mutex);
        if (frame.kind == InstanceFrame::Kind::show) {
            for (const Pending& pending : s.queue) {
                if (pending.show) return InstanceFrame::Reply::accepted;  // one waiting show request serves
            }
        }
        if (s.queue.size() >= SingleInstance::maxQueuedEvents) {
            // A notice of links a sender could not deliver never waits for room: its count joins the
            // newest waiting open event, whose left-out links the user is told about.
            if (frame.kind == InstanceFrame::Kind::open && frame.urls.empty()) {
                for (auto pending = s.queue.rbegin(); pending != s.queue.rend(); ++pending) {
                    if (pending->show) continue;
                    std::uint32_t& count = pending->event.leftOutCount;
                    count = frame.leftOutCount > UINT32_MAX - count ? UINT32_MAX : count + frame.leftOutCount;
                    return InstanceFrame::Reply::accepted;
                }
            }
            return InstanceFrame::Reply::busy;
        }
        const bool show = frame.kind == InstanceFrame::Kind::show;
        s.queue.push_back(Pending{show, show ? OpenURLsEvent{} : eventOf(std::move(frame))});
        dispatcher = s.dispatcher;
    }
    if (dispatcher != nullptr) postDrain(dispatcher);
    return InstanceFrame::Reply::accepted;
}

void logDrop(InstanceServer::Drop drop) {
    switch (drop) {
    case InstanceServer::Drop::foreignPeer: Log::info("single-instance: refused a connection from another user"); break;
    case InstanceServer::Drop::oversized: Log::info("single-instance: dropped an oversized request"); break;
    case InstanceServer::Drop::malformed: Log::info("single-instance: refused a malformed request"); break;
    case InstanceServer::Drop::otherApp: Log::info("single-instance: refused a request for another application"); break;
    case InstanceServer::Drop::timedOut: Log::info("single-instance: dropped a request that did not arrive in time"); break;
    case InstanceServer::Drop::truncated: Log::info("single-instance: dropped an incomplete request"); break;
    }
}

InstanceFrame::Reply receive(InstanceFrame&& frame) {
    const InstanceFrame::Reply reply = enqueue(std::move(frame));
    if (reply == InstanceFrame::Reply::busy) Log::info("single-instance: refused a request; too many waiting");
    return reply;
}

bool fail(const InstanceFailure& failure) {
    Log::info(shapeOf(failure));
    state().failure = "cannot " + std::string(failure.stage) + ": " + describe(failure.error);
    report(state().failure);
    state().exitStatus = 1;
    return false;
}

// "<lock fd>,<socket fd>" after the hand-over prefix.
bool parseHandover(std::string_view text, int& lockFD, int& socketFD) {
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) return false;
    auto parse = [](std::string_view part, int& value) {
        auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        return error == std::errc() && end == part.data() + part.size() && value >= 0;
    };
    return parse(text.substr(0, comma), lockFD) && parse(text.substr(comma + 1), socketFD);
}

}  // namespace

bool SingleInstance::claim(const std::vector<std::string>& arguments) {
    State& s = state();
    if (s.lockDescriptor.withLock([](auto& fd) { return fd.has_value(); })) return true;
    s.exitStatus = 0;
    s.failure.clear();

    int lockFD = -1;
    int socketFD = -1;
    std::vector<std::string> links;
    const std::string_view handover = InstanceLock::handoverArgument;
    if (!arguments.empty() && std::string_view(arguments.front()).substr(0, handover.size()) == handover) {
        InstanceFailure failure{"adopt the single-instance lock", Error::posix(EBADF)};
        if (!parseHandover(std::string_view(arguments.front()).substr(handover.size()), lockFD, socketFD) ||
            !InstanceLock::adopt(lockFD, socketFD, failure)) {
            return fail(failure);
        }
        links.assign(arguments.begin() + 1, arguments.end());
    } else {
        links = arguments;
        const auto result = InstanceClaim::run(build::appID, [&] { return frameForLinks(links).encode(); });
        switch (result.outcome) {
        case InstanceClaim::Outcome::forwarded:
            Log::info(links.empty() ? "another instance owns the atomic process lock; showing it and exiting"
                                    : "another instance owns the atomic process lock; handing it the links and exiting");
            return false;
        case InstanceClaim::Outcome::notDelivered:
            Log::info("single-instance: the running instance did not take the request");
            report(InstanceClaim::explain(result.sent, !links.empty(), result.reportedNotDelivered > 0));
            s.exitStatus = 1;
            return false;
        case InstanceClaim::Outcome::failed: return fail(result.failure);
        case InstanceClaim::Outcome::owner: break;
        }
        lockFD = result.lockFD;
        socketFD = result.socketFD;
    }

    s.lockDescriptor.withLock([&](auto& fd) { fd = lockFD; });
    s.socketFD = socketFD;
    if (!links.empty()) enqueue(frameForLinks(links));  // the owner's own links come first
    s.server = std::make_unique<InstanceServer>(socketFD, build::appID, receive, logDrop);
    return true;
}

int SingleInstance::exitStatus() { return state().exitStatus; }

std::string SingleInstance::failure() { return state().failure; }

static QObject* ensureDispatcher() {
    State& s = state();
    QObject* dispatcher = nullptr;
    {
        std::lock_guard<std::mutex> guard(s.mutex);
        if (s.dispatcher == nullptr) s.dispatcher = new QObject();
        dispatcher = s.dispatcher;
    }
    return dispatcher;
}

void SingleInstance::onShowRequest(std::function<void()> handler) {
    Q_ASSERT(QCoreApplication::instance() != nullptr && QThread::currentThread() == QCoreApplication::instance()->thread());
    state().showHandler = std::move(handler);
    postDrain(ensureDispatcher());
}

void SingleInstance::onOpenURLs(std::function<void(const OpenURLsEvent&)> handler) {
    Q_ASSERT(QCoreApplication::instance() != nullptr && QThread::currentThread() == QCoreApplication::instance()->thread());
    state().openHandler = std::move(handler);
    postDrain(ensureDispatcher());
}

std::optional<int> SingleInstance::lockDescriptor() {
    return state().lockDescriptor.withLock([](auto& fd) { return fd; });
}

void SingleInstance::resetForTesting() {
    State& s = state();
    s.server.reset();
    if (s.socketFD >= 0) close(s.socketFD);
    s.socketFD = -1;
    s.lockDescriptor.withLock([](auto& fd) {
        if (fd) close(*fd);
        fd.reset();
    });
    {
        std::lock_guard<std::mutex> guard(s.mutex);
        s.queue.clear();
        delete s.dispatcher;
        s.dispatcher = nullptr;
    }
    s.showHandler = nullptr;
    s.openHandler = nullptr;
    s.exitStatus = 0;
}

}  // namespace gw
