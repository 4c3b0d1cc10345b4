#include "services/common/ServiceLog.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "services/common/BackgroundThread.h"

namespace gw::services::ServiceLog {

namespace {

std::shared_mutex sinkMutex;
std::function<void(std::string_view)> customSink;
std::atomic<bool> sinkSet{false};

// Set in a child made by fork(): the writer thread is not there, so its lines are written directly.
std::atomic<bool> forkedChild{false};

class Writer;
std::atomic<Writer*> startedWriter{nullptr};

void writeAll(std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(STDERR_FILENO, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
}

void appendStamp(std::string& out, std::time_t when) {
    char stamp[32];
    std::tm utc{};
    ::gmtime_r(&when, &utc);
    out.append(stamp, std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ ", &utc));
}

// The one thread that writes standard error, and the queue that feeds it. Handing a line over
// takes no lock: a request's thread links its line in with one atomic exchange (an intrusive
// multi-producer, single-consumer list), so no thread waits because another was descheduled in
// the middle of handing over. Only a full queue makes a thread wait.
class Writer {
public:
    static constexpr std::uint64_t queueLimit = 65'536;

    // The writer, started at the first line; nothing when no thread can be started (lines are then
    // written by the thread that logs them). Never destroyed: a line may come from any thread
    // until the process ends.
    static Writer* instance() {
        static Writer* const writer = start();
        return writer;
    }

    void add(std::time_t when, std::string text) {
        if (queued_.fetch_add(1, std::memory_order_acq_rel) >= queueLimit) waitForRoom();
        auto* node = new Node;
        node->when = when;
        node->text = std::move(text);
        Node* previous = head_.exchange(node, std::memory_order_acq_rel);
        previous->next.store(node, std::memory_order_release);
        announced_.fetch_add(1, std::memory_order_release);
        announced_.notify_one();
    }

    // Until nothing handed over is left unwritten, or the limit.
    void flush(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (queued_.load(std::memory_order_acquire) > 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

private:
    struct Node {
        std::atomic<Node*> next{nullptr};
        std::time_t when = 0;
        std::string text;
    };

    static Writer* start() {
        auto* writer = new Writer;
        // The writer takes no signal: it may start before a service blocks the signals it waits
        // for (its first line can come first), and a stop signal delivered to it would end the
        // process without a graceful stop. It inherits a full mask from here.
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &previous);
        bool started = true;
        try {
            std::thread([writer] { writer->run(); }).detach();
        } catch (const std::system_error&) {
            started = false;
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (!started) {
            delete writer;
            return nullptr;
        }
        ::pthread_atfork(nullptr, nullptr, [] { forkedChild = true; });
        startedWriter = writer;
        std::atexit([] { ServiceLog::flush(); });
        return writer;
    }

    void waitForRoom() {
        for (;;) {
            const std::uint64_t written = written_.load(std::memory_order_acquire);
            if (queued_.load(std::memory_order_acquire) <= queueLimit) return;
            written_.wait(written, std::memory_order_acquire);
        }
    }

    // The oldest line handed over, or nothing (none, or the next one is still being linked in).
    Node* pop() {
        Node* tail = tail_;
        Node* next = tail->next.load(std::memory_order_acquire);
        if (tail == &stub_) {
            if (!next) return nullptr;
            tail_ = next;
            tail = next;
            next = next->next.load(std::memory_order_acquire);
        }
        if (next) {
            tail_ = next;
            return tail;
        }
        if (tail != head_.load(std::memory_order_acquire)) return nullptr;
        // The last line: the stub goes in behind it so it can be taken out.
        stub_.next.store(nullptr, std::memory_order_relaxed);
        Node* previous = head_.exchange(&stub_, std::memory_order_acq_rel);
        previous->next.store(&stub_, std::memory_order_release);
        next = tail->next.load(std::memory_order_acquire);
        if (!next) return nullptr;
        tail_ = next;
        return tail;
    }

    void run() {
        becomeBackgroundThread();
        std::uint64_t taken = 0;
        std::string bytes;
        std::time_t stampTime = -1;
        std::string stamp;
        for (;;) {
            const std::uint64_t announced = announced_.load(std::memory_order_acquire);
            if (announced == taken) {
                announced_.wait(announced, std::memory_order_acquire);
                continue;
            }
            bytes.clear();
            std::uint64_t lines = 0;
            while (lines < 4096) {
                Node* node = pop();
                if (!node) break;
                if (node->when != stampTime) {
                    stampTime = node->when;
                    stamp.clear();
                    appendStamp(stamp, node->when);
                }
                bytes.append(stamp).append(node->text).push_back('\n');
                delete node;
                ++lines;
            }
            if (lines == 0) {
                // A line is announced but the one before it is still being linked in.
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                continue;
            }
            writeAll(bytes);
            taken += lines;
            queued_.fetch_sub(lines, std::memory_order_acq_rel);
            written_.fetch_add(lines, std::memory_order_release);
            written_.notify_all();
            // Lines that come while this thread sleeps are written together, and the threads that
            // hand them over have no sleeping writer to wake: under load the log costs one write
            // and one wake-up per millisecond, not one per request.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    Node stub_;
    std::atomic<Node*> head_{&stub_};  // the line handed over last
    Node* tail_ = &stub_;              // the writer's end
    std::atomic<std::uint64_t> queued_{0};     // handed over or being handed over, not yet written
    std::atomic<std::uint64_t> announced_{0};  // handed over, for waking the writer
    std::atomic<std::uint64_t> written_{0};    // written, for waking threads that wait for room
};

void emit(std::string text) {
    if (sinkSet.load(std::memory_order_acquire)) {
        std::shared_lock lock(sinkMutex);
        if (customSink) {
            std::string whole;
            appendStamp(whole, std::time(nullptr));
            customSink(whole.append(text));
            return;
        }
    }
    const std::time_t now = std::time(nullptr);
    Writer* writer = forkedChild ? nullptr : Writer::instance();
    if (writer) {
        writer->add(now, std::move(text));
        return;
    }
    std::string whole;
    appendStamp(whole, now);
    whole.append(text).push_back('\n');
    writeAll(whole);
}

}  // namespace

void request(std::string_view method, std::string_view route, int status, std::chrono::nanoseconds taken,
             std::string_view note) {
    // " 200 0.42ms", without printf's cost on every request.
    char figures[64];
    char* const end = figures + sizeof figures;
    char* at = figures;
    *at++ = ' ';
    at = std::to_chars(at, end, status).ptr;
    *at++ = ' ';
    at = std::to_chars(at, end - 2, static_cast<double>(taken.count()) / 1e6, std::chars_format::fixed, 2).ptr;
    *at++ = 'm';
    *at++ = 's';
    std::string text;
    text.reserve(method.size() + route.size() + static_cast<std::size_t>(at - figures) + 1);
    text.append(method).append(" ").append(route).append(figures, at);
    if (!note.empty()) {
        const std::size_t from = text.size() + 1;
        text.append(" ").append(note.substr(0, 512));
        for (std::size_t i = from; i < text.size(); ++i) {
            if (static_cast<unsigned char>(text[i]) < 0x20 || text[i] == 0x7f) text[i] = ' ';
        }
    }
    emit(std::move(text));
}

void line(std::string_view text) {
    std::string clean(text.substr(0, 1024));
    for (char& c : clean) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    }
    emit(std::move(clean));
}

void flush(std::chrono::milliseconds limit) {
    if (forkedChild) return;
    if (Writer* writer = startedWriter.load()) writer->flush(limit);
}

void setSink(std::function<void(std::string_view)> sink) {
    std::unique_lock lock(sinkMutex);
    customSink = std::move(sink);
    sinkSet.store(static_cast<bool>(customSink), std::memory_order_release);
}

}  // namespace gw::services::ServiceLog
