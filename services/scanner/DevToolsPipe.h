// The DevTools protocol over Chromium's --remote-debugging-pipe: the browser reads commands from
// its descriptor 3 and writes answers and events to its descriptor 4, each message one JSON text
// ended by a zero byte. One reader thread splits the stream; commands wait for their answer by id,
// events queue in arrival order. Every message is bounded before it is parsed.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace gw::scanner {

struct DevToolsEvent {
    std::string method;
    std::string sessionId;
    nlohmann::json params;
};

class DevToolsPipe {
public:
    // toBrowser: the write end whose read end is the browser's descriptor 3; fromBrowser: the read
    // end of the browser's descriptor 4. The pipe owns and closes both.
    DevToolsPipe(int toBrowser, int fromBrowser, std::size_t maxMessageBytes = 32 * 1024 * 1024);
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

private:
    std::int64_t post(const std::string& method, const nlohmann::json& params, const std::string& sessionId);
    void readLoop();

    int toBrowser_;
    int fromBrowser_;
    std::size_t maxMessageBytes_;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::int64_t nextId_ = 1;
    std::map<std::int64_t, std::optional<nlohmann::json>> answers_;
    std::deque<DevToolsEvent> events_;
    bool closed_ = false;
    std::mutex writeMutex_;
};

}  // namespace gw::scanner
