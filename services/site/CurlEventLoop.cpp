#include "services/site/CurlEventLoop.h"

#include <pthread.h>
#include <signal.h>

#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <utility>
#include <vector>

namespace gw::services::site {

namespace net = boost::asio;

// A socket libcurl wants watched: Asio waits on it, and libcurl keeps it (released, never closed,
// when libcurl says it is done with it).
struct CurlEventLoop::Watch {
    Watch(net::io_context& context, curl_socket_t socket) : descriptor(context, socket) {}
    net::posix::stream_descriptor descriptor;
    int wanted = CURL_POLL_NONE;  // CURL_POLL_IN, CURL_POLL_OUT or both
    bool reading = false;         // a wait for it to be readable is under way
    bool writing = false;
    bool gone = false;            // libcurl no longer watches it
};

CurlEventLoop::CurlEventLoop() : context_(1), guard_(context_.get_executor()), timer_(context_) {
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlEventLoop::onSocket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlEventLoop::onTimer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "rdap-loop");
        // The loop takes no signal, nor do the resolver threads libcurl starts from it: a stop
        // signal goes to the thread that waits for it, and a write to a server that has gone
        // fails with EPIPE rather than raising SIGPIPE here.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        context_.run();
    });
}

CurlEventLoop::~CurlEventLoop() {
    stop();
    // The connections libcurl kept for reuse close here; the sockets still watched are let go
    // unclosed (they are libcurl's).
    curl_multi_cleanup(multi_);
    for (auto& [socket, watched] : watched_) {
        watched->gone = true;
        watched->descriptor.release();
    }
    watched_.clear();
}

void CurlEventLoop::post(std::function<void()> work) {
    net::post(context_, std::move(work));
}

void CurlEventLoop::start(CURL* handle, Ended ended) {
    if (!thread_.joinable() || context_.stopped()) return ended(CURLE_ABORTED_BY_CALLBACK);
    transfers_.emplace(handle, std::move(ended));
    if (curl_multi_add_handle(multi_, handle) != CURLM_OK) {
        const auto found = transfers_.find(handle);
        Ended failed = std::move(found->second);
        transfers_.erase(found);
        failed(CURLE_FAILED_INIT);
    }
}

void CurlEventLoop::stop() {
    if (!thread_.joinable()) return;
    net::post(context_, [this] {
        // Each transfer's end may start no other: its owner has stopped before the loop.
        auto transfers = std::exchange(transfers_, {});
        for (auto& [handle, ended] : transfers) {
            curl_multi_remove_handle(multi_, handle);
            ended(CURLE_ABORTED_BY_CALLBACK);
        }
        timer_.cancel();
        guard_.reset();
        context_.stop();
    });
    thread_.join();
}

int CurlEventLoop::onSocket(CURL*, curl_socket_t socket, int what, void* loop, void*) {
    static_cast<CurlEventLoop*>(loop)->watch(socket, what);
    return 0;
}

int CurlEventLoop::onTimer(CURLM*, long milliseconds, void* loop) {
    auto* self = static_cast<CurlEventLoop*>(loop);
    if (milliseconds < 0) {
        self->timer_.cancel();
        return 0;
    }
    // Never from within libcurl's own call: the timer runs it, at once for 0.
    self->timer_.expires_after(std::chrono::milliseconds(milliseconds));
    self->timer_.async_wait([self](const boost::system::error_code& error) {
        if (!error) self->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
}

void CurlEventLoop::watch(curl_socket_t socket, int what) {
    const auto found = watched_.find(socket);
    if (what == CURL_POLL_REMOVE) {
        if (found == watched_.end()) return;
        // Its waits end (aborted) and Asio forgets it, before libcurl closes it.
        found->second->gone = true;
        found->second->descriptor.release();
        watched_.erase(found);
        return;
    }
    std::shared_ptr<Watch> watched;
    if (found != watched_.end()) {
        watched = found->second;
    } else {
        watched = std::make_shared<Watch>(context_, socket);
        watched_.emplace(socket, watched);
    }
    watched->wanted = what;
    wait(socket, watched);
}

void CurlEventLoop::wait(curl_socket_t socket, const std::shared_ptr<Watch>& watched) {
    const auto waitFor = [this, socket, &watched](int flag, bool& under, net::posix::descriptor_base::wait_type type,
                                                  int event) {
        if ((watched->wanted & flag) == 0 || under) return;
        under = true;
        watched->descriptor.async_wait(type, [this, socket, watched, &under, event](const boost::system::error_code& error) {
            under = false;
            if (watched->gone || error == net::error::operation_aborted) return;
            act(socket, error ? CURL_CSELECT_ERR : event);
            if (!watched->gone) wait(socket, watched);
        });
    };
    waitFor(CURL_POLL_IN, watched->reading, net::posix::descriptor_base::wait_read, CURL_CSELECT_IN);
    waitFor(CURL_POLL_OUT, watched->writing, net::posix::descriptor_base::wait_write, CURL_CSELECT_OUT);
}

void CurlEventLoop::act(curl_socket_t socket, int events) {
    int running = 0;
    curl_multi_socket_action(multi_, socket, events, &running);
    collect();
}

void CurlEventLoop::collect() {
    std::vector<std::pair<CURL*, CURLcode>> ended;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg == CURLMSG_DONE) ended.emplace_back(message->easy_handle, message->data.result);
    }
    for (const auto& [handle, result] : ended) {
        curl_multi_remove_handle(multi_, handle);
        const auto found = transfers_.find(handle);
        if (found == transfers_.end()) continue;
        Ended then = std::move(found->second);
        transfers_.erase(found);
        then(result);
    }
}

}  // namespace gw::services::site
