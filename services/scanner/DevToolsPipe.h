// The DevTools protocol over Chromium's --remote-debugging-pipe: the browser reads commands from
// its descriptor 3 and writes answers and events to its descriptor 4, each message one JSON text
// ended by a zero byte. One reader thread splits the stream; commands wait for their answer by id,
// events queue in arrival order. Every message is bounded before it is parsed: one past the bound
// is skipped to its end unparsed, and costs only itself (the command it answers fails at once, the
// event it was is counted as dropped).
//
// A page can make the browser send events as fast as it likes (console messages, requests) while
// a command waits for its answer: only the events the owner reads are kept, at most a bounded
// number and size of them (those past the bound are dropped and counted), and only the answers
// somebody waits for.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace gw::scanner {

struct DevToolsEvent {
    std::string method;
    std::string sessionId;
    nlohmann::json params;
};

struct DevToolsBounds {
    std::size_t maxMessageBytes = 16 * 1024 * 1024;
    std::size_t maxQueuedEvents = 4096;
    std::size_t maxQueuedBytes = 16 * 1024 * 1024;  // of the events' texts
};

// Splits the browser's stream into its messages, each at most `bound` bytes. Of one past the bound
// nothing is kept but what its first bytes say it is: the browser writes an answer's id, and an
// event's method, first.
class DevToolsSplitter {
public:
    explicit DevToolsSplitter(std::size_t bound);

    struct Oversized {
        std::optional<std::int64_t> id;  // the command it answered
        std::string method;              // the event it was
    };
    struct Pieces {
        std::vector<std::string> messages;  // each within the bound, without its zero byte
        std::vector<Oversized> oversized;
    };
    // Takes the next bytes of the stream; gives the messages they ended, in order (oversized ones
    // apart, which carry no order the reader needs).
    Pieces feed(std::string_view bytes);
    // What the splitter holds of a message not yet ended: never more than the bound.
    std::size_t held() const { return pending_.size(); }

private:
    std::size_t bound_;
    std::string pending_;
    bool skipping_ = false;
    Oversized skipped_;
};

class DevToolsPipe {
public:
    // toBrowser: the write end whose read end is the browser's descriptor 3; fromBrowser: the read
    // end of the browser's descriptor 4. The pipe owns and closes both once it is made; when its
    // reader thread cannot be had it throws std::system_error, and they stay the caller's. Only
    // events whose method is in `events` are queued.
    DevToolsPipe(int toBrowser, int fromBrowser, std::set<std::string> events, DevToolsBounds bounds = {});
    ~DevToolsPipe();
    DevToolsPipe(const DevToolsPipe&) = delete;
    DevToolsPipe& operator=(const DevToolsPipe&) = delete;

    // Sends a command and waits for its answer: the "result" object, or nothing on an error answer,
    // a closed pipe or the time limit.
    std::optional<nlohmann::json> call(const std::string& method, const nlohmann::json& params = nlohmann::json::object(),
                                       const std::string& sessionId = {},
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Sends a command without waiting for its answer.
    bool send(const std::string& method, const nlohmann::json& params = nlohmann::json::object(),
              const std::string& sessionId = {});
    // The next event, waiting up to timeout; nothing when none came (or the pipe closed).
    std::optional<DevToolsEvent> nextEvent(std::chrono::milliseconds timeout);
    // The browser closed its end (exited or crashed).
    bool closed() const;
    // Events of the kinds queued that were dropped as the queue was full, and their kinds.
    std::size_t droppedEvents() const;
    std::set<std::string> droppedKinds() const;

private:
    std::int64_t post(const std::string& method, const nlohmann::json& params, const std::string& sessionId, bool wait);
    void readLoop();
    void take(std::string_view message);
    void takeOversized(const DevToolsSplitter::Oversized& skipped);

    int toBrowser_;
    int fromBrowser_;
    std::set<std::string> wanted_;
    DevToolsBounds bounds_;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::int64_t nextId_ = 1;
    std::set<std::int64_t> waiting_;  // commands whose answer a caller waits for
    std::map<std::int64_t, std::optional<nlohmann::json>> answers_;
    std::deque<std::pair<DevToolsEvent, std::size_t>> events_;  // with each one's size
    std::size_t queuedBytes_ = 0;
    std::size_t dropped_ = 0;
    std::set<std::string> droppedKinds_;
    bool closed_ = false;
    std::mutex writeMutex_;
};

}  // namespace gw::scanner
