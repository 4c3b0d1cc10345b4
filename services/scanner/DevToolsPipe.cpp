/*
 * Runs a two-way command channel over a pair of descriptors: calling threads write commands, and
 * one reader thread takes in what comes back. The reader feeds raw bytes to the splitter, then
 * hands whole messages to take and outsized ones to takeOversized. Those file answers by id and
 * events in a queue under mutex_, and call and nextEvent wait on changed_ for them. When reading
 * ends, closed_ is set, so waiters wake and later commands are refused.
 */
#include "services/scanner/DevToolsPipe.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace gw::scanner {

DevToolsPipe::DevToolsPipe(int toBrowser, int fromBrowser, std::set<std::string> events, DevToolsBounds bounds)
    : toBrowser_(toBrowser), fromBrowser_(fromBrowser), wanted_(std::move(events)), bounds_(bounds) {
    // Started here rather than in the initialiser list: reader_ is declared before mutex_,
    // changed_ and the queues, which the loop uses.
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
    // Closed after the join, so the reader cannot read from a number the system has since given to
    // another file.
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
        // Registered before the write, because the answer can arrive before write returns and take
        // discards ids not in waiting_.
        if (wait)
            waiting_.insert(id);
    }
    nlohmann::json message = {{"id", id}, {"method", method}, {"params", params}};
    if (!sessionId.empty())
        message["sessionId"] = sessionId;
    // Invalid UTF-8 in a parameter is replaced instead of making dump throw. Control characters
    // come out escaped, so the zero byte added below is the only one in the text.
    std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text.push_back('\0');
    // Held for the whole loop, so partial writes of two commands cannot interleave. It is apart
    // from mutex_ so that the reader can go on filing messages while a write blocks on a full
    // pipe; where both are held, writeMutex_ is taken first.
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
    // From here take discards a late answer, so a timed-out command leaves nothing behind in
    // answers_.
    waiting_.erase(id);
    // A close also satisfies the wait, so the answer itself is looked up; one filed before the
    // close is still returned.
    if (!answered || !answers_.count(id))
        return std::nullopt;
    std::optional<nlohmann::json> result = std::move(answers_[id]);
    answers_.erase(id);
    return result;
}

std::optional<DevToolsEvent> DevToolsPipe::nextEvent(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return closed_ || !events_.empty(); });
    // Events queued before a close are still handed out; once they are gone, a closed pipe gives
    // nothing without waiting.
    if (events_.empty())
        return std::nullopt;
    DevToolsEvent event = std::move(events_.front().first);
    queuedBytes_ -= events_.front().second;
    events_.pop_front();
    return event;
}

void DevToolsPipe::readLoop() {
    DevToolsSplitter splitter(bounds_.maxMessageBytes);
    char chunk[64 * 1024];
    while (true) {
        const ssize_t got = read(fromBrowser_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        DevToolsSplitter::Pieces pieces = splitter.feed(std::string_view(chunk, static_cast<std::size_t>(got)));
        for (const std::string& message : pieces.messages)
            take(message);
        for (const DevToolsSplitter::Oversized& skipped : pieces.oversized)
            takeOversized(skipped);
    }
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

void DevToolsPipe::take(std::string_view text) {
    // With exceptions off, malformed text yields a discarded value, which is not an object and is
    // dropped below.
    nlohmann::json message = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (!message.is_object())
        return;
    std::lock_guard lock(mutex_);
    if (message.contains("id") && message["id"].is_number_integer()) {
        const auto id = message["id"].get<std::int64_t>();
        if (!waiting_.count(id))
            return;  // nobody waits for it (sent without waiting, or given up on)
        // Anything but an object result is filed as nullopt, which wakes the caller at once
        // instead of leaving it to its timeout.
        if (message.contains("result") && message["result"].is_object())
            answers_[id] = std::move(message["result"]);
        else
            answers_[id] = std::nullopt;
    } else if (message.contains("method") && message["method"].is_string()) {
        std::string method = message["method"].get<std::string>();
        if (!wanted_.count(method))
            return;
        // The new event gives way, not the oldest. With the default 16777216 bytes and 16777000
        // queued, a 200-byte text still fits (16777200) and a 300-byte one is dropped.
        if (events_.size() >= bounds_.maxQueuedEvents || queuedBytes_ + text.size() > bounds_.maxQueuedBytes) {
            ++dropped_;
            droppedKinds_.insert(std::move(method));
            return;
        }
        DevToolsEvent event;
        event.method = std::move(method);
        if (message.contains("sessionId") && message["sessionId"].is_string())
            event.sessionId = message["sessionId"].get<std::string>();
        if (message.contains("params"))
            event.params = std::move(message["params"]);
        events_.emplace_back(std::move(event), text.size());
        queuedBytes_ += text.size();
    } else {
        return;
    }
    // All are woken because call and nextEvent share changed_, and waking one could pick a thread
    // this message is not for.
    changed_.notify_all();
}

// An answer past the bound fails its command at once; an event past it is one the owner did not see.
void DevToolsPipe::takeOversized(const DevToolsSplitter::Oversized& skipped) {
    std::lock_guard lock(mutex_);
    if (skipped.id && waiting_.count(*skipped.id)) {
        answers_[*skipped.id] = std::nullopt;
        changed_.notify_all();
    } else if (wanted_.count(skipped.method)) {
        ++dropped_;
        droppedKinds_.insert(skipped.method);
    }
}

DevToolsSplitter::DevToolsSplitter(std::size_t bound) : bound_(bound) {}

namespace {

// What the first bytes of a message say it is: `{"id":<digits>` or `{"method":"<name>"`.
DevToolsSplitter::Oversized oversizedOf(std::string_view head) {
    DevToolsSplitter::Oversized what;
    constexpr std::string_view idKey = "{\"id\":", methodKey = "{\"method\":\"";
    if (head.substr(0, idKey.size()) == idKey) {
        std::int64_t id = 0;
        std::size_t at = idKey.size();
        // Stopping at 18 digits keeps id within 64 bits.
        for (; at < head.size() && at < idKey.size() + 18 && head[at] >= '0' && head[at] <= '9'; ++at)
            id = id * 10 + (head[at] - '0');
        // The number must be seen to end: {"id":42, gives 42, but a head cut right after 42 gives
        // no id, as more digits might follow.
        if (at > idKey.size() && at < head.size() && (head[at] == ',' || head[at] == '}'))
            what.id = id;
    } else if (head.substr(0, methodKey.size()) == methodKey) {
        const std::size_t close = head.find('"', methodKey.size());
        if (close != std::string_view::npos && close - methodKey.size() <= 128)
            what.method = std::string(head.substr(methodKey.size(), close - methodKey.size()));
    }
    return what;
}

}  // namespace

DevToolsSplitter::Pieces DevToolsSplitter::feed(std::string_view bytes) {
    Pieces pieces;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\0');
        const std::string_view part = bytes.substr(0, end);
        if (skipping_) {
            if (end == std::string_view::npos)
                return pieces;
            pieces.oversized.push_back(std::move(skipped_));
            skipped_ = {};
            skipping_ = false;
        } else if (pending_.size() + part.size() > bound_) {
            // Only the head says what it was; the rest goes unread to its end.
            pending_.append(part.substr(0, std::min(part.size(), std::size_t(256) - std::min(pending_.size(), std::size_t(256)))));
            // The head was filled up to 256 bytes at most: with 100 pending and 65536 new, 156 are
            // added; with 5000 pending, none.
            skipped_ = oversizedOf(pending_);
            pending_ = std::string();
            skipping_ = true;
            if (end == std::string_view::npos)
                return pieces;
            pieces.oversized.push_back(std::move(skipped_));
            skipped_ = {};
            skipping_ = false;
        } else if (end == std::string_view::npos) {
            pending_.append(part);
            return pieces;
        } else {
            pending_.append(part);
            pieces.messages.push_back(std::move(pending_));
            pending_.clear();
        }
        // Each path that found no zero byte has returned, so end is a real position and the next
        // message starts just past it.
        bytes.remove_prefix(end + 1);
    }
    return pieces;
}

}  // namespace gw::scanner
