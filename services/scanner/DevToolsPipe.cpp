#include "services/scanner/DevToolsPipe.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace gw::scanner {

DevToolsPipe::DevToolsPipe(int toBrowser, int fromBrowser, std::set<std::string> events, DevToolsBounds bounds)
    : toBrowser_(toBrowser), fromBrowser_(fromBrowser), wanted_(std::move(events)), bounds_(bounds) {
    reader_ = std::thread([this] { readLoop(); });
}

DevToolsPipe::~DevToolsPipe() {
    close(toBrowser_);
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
    // The reader ends when the browser's end closes; the owner kills the browser before this.
    if (reader_.joinable())
        reader_.join();
    close(fromBrowser_);
}

bool DevToolsPipe::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::size_t DevToolsPipe::droppedEvents() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

std::set<std::string> DevToolsPipe::droppedKinds() const {
    std::lock_guard lock(mutex_);
    return droppedKinds_;
}

std::int64_t DevToolsPipe::post(const std::string& method, const nlohmann::json& params, const std::string& sessionId, bool wait) {
    std::int64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return 0;
        id = nextId_++;
        if (wait)
            waiting_.insert(id);
    }
    nlohmann::json message = {{"id", id}, {"method", method}, {"params", params}};
    if (!sessionId.empty())
        message["sessionId"] = sessionId;
    std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text.push_back('\0');
    std::lock_guard writing(writeMutex_);
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = write(toBrowser_, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            std::lock_guard lock(mutex_);
            waiting_.erase(id);
            return 0;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return id;
}

bool DevToolsPipe::send(const std::string& method, const nlohmann::json& params, const std::string& sessionId) {
    return post(method, params, sessionId, false) != 0;
}

std::optional<nlohmann::json> DevToolsPipe::call(const std::string& method, const nlohmann::json& params,
                                                 const std::string& sessionId, std::chrono::milliseconds timeout) {
    const std::int64_t id = post(method, params, sessionId, true);
    if (id == 0)
        return std::nullopt;
    std::unique_lock lock(mutex_);
    const bool answered =
        changed_.wait_for(lock, timeout, [&] { return closed_ || answers_.count(id) != 0; });
    waiting_.erase(id);
    if (!answered || !answers_.count(id))
        return std::nullopt;
    std::optional<nlohmann::json> result = std::move(answers_[id]);
    answers_.erase(id);
    return result;
}

std::optional<DevToolsEvent> DevToolsPipe::nextEvent(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return closed_ || !events_.empty(); });
    if (events_.empty())
        return std::nullopt;
    DevToolsEvent event = std::move(events_.front().first);
    queuedBytes_ -= events_.front().second;
    events_.pop_front();
    return event;
}

void DevToolsPipe::readLoop() {
    std::string pending;
    char chunk[64 * 1024];
    while (true) {
        const ssize_t got = read(fromBrowser_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        pending.append(chunk, static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\0', start)) != std::string::npos; start = end + 1) {
            nlohmann::json message = nlohmann::json::parse(pending.begin() + static_cast<std::ptrdiff_t>(start),
                                                           pending.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
            if (!message.is_object())
                continue;
            std::lock_guard lock(mutex_);
            if (message.contains("id") && message["id"].is_number_integer()) {
                const auto id = message["id"].get<std::int64_t>();
                if (!waiting_.count(id))
                    continue;  // nobody waits for it (sent without waiting, or given up on)
                if (message.contains("result") && message["result"].is_object())
                    answers_[id] = std::move(message["result"]);
                else
                    answers_[id] = std::nullopt;
            } else if (message.contains("method") && message["method"].is_string()) {
                std::string method = message["method"].get<std::string>();
                if (!wanted_.count(method))
                    continue;
                const std::size_t size = end - start;
                if (events_.size() >= bounds_.maxQueuedEvents || queuedBytes_ + size > bounds_.maxQueuedBytes) {
                    ++dropped_;
                    droppedKinds_.insert(std::move(method));
                    continue;
                }
                DevToolsEvent event;
                event.method = std::move(method);
                if (message.contains("sessionId") && message["sessionId"].is_string())
                    event.sessionId = message["sessionId"].get<std::string>();
                if (message.contains("params"))
                    event.params = std::move(message["params"]);
                events_.emplace_back(std::move(event), size);
                queuedBytes_ += size;
            }
            changed_.notify_all();
        }
        pending.erase(0, start);
        if (pending.size() > bounds_.maxMessageBytes)
            break;  // one message beyond the bound: the browser is treated as gone
    }
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

}  // namespace gw::scanner
