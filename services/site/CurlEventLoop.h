// libcurl's multi interface driven by Boost.Asio on a thread of its own: any number of transfers
// run side by side on one thread, which waits on their sockets and on libcurl's timer and never
// on one transfer, so a server that never answers holds a socket and a deadline, no thread.
//
// libcurl tells the loop which sockets to watch and when its next deadline is (its socket and
// timer callbacks); the loop waits for them with Asio and hands each event back to libcurl
// (curl_multi_socket_action), then reads the transfers that ended. A socket is watched without
// Asio owning it: libcurl opens and closes it, and says so before it closes it.
#pragma once

#include <curl/curl.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <thread>
#include <unordered_map>

namespace gw::services::site {

class CurlEventLoop {
public:
    // A transfer's end, on the loop's thread: libcurl's result (CURLE_OK: the answer came whole,
    // whatever its status). The handle is then its owner's again, out of the loop.
    using Ended = std::function<void(CURLcode)>;

    // Starts the loop's thread ("rdap-loop").
    CurlEventLoop();
    // Stops the loop.
    ~CurlEventLoop();
    CurlEventLoop(const CurlEventLoop&) = delete;
    CurlEventLoop& operator=(const CurlEventLoop&) = delete;

    // From any thread: runs `work` on the loop's thread (never, once the loop has stopped).
    void post(std::function<void()> work);
    // On the loop's thread: runs the transfer `handle` is set up for; `ended` once it ends.
    void start(CURL* handle, Ended ended);
    // The loop's own context, for timers that run on its thread.
    boost::asio::io_context& context() { return context_; }

    // From outside the loop's thread, once: the transfers under way end (each `ended` with
    // CURLE_ABORTED_BY_CALLBACK, on the loop's thread), and the loop and its thread end.
    void stop();

private:
    struct Watch;

    static int onSocket(CURL* handle, curl_socket_t socket, int what, void* loop, void* socketData);
    static int onTimer(CURLM* multi, long milliseconds, void* loop);
    // libcurl wants (or no longer wants) to hear of the socket's readiness.
    void watch(curl_socket_t socket, int what);
    void wait(curl_socket_t socket, const std::shared_ptr<Watch>& watched);
    // An event (or the timer: CURL_SOCKET_TIMEOUT) for libcurl, then the transfers that ended.
    void act(curl_socket_t socket, int events);
    void collect();

    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    boost::asio::steady_timer timer_;
    CURLM* multi_ = nullptr;
    std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watched_;
    std::unordered_map<CURL*, Ended> transfers_;
    std::thread thread_;
};

}  // namespace gw::services::site
