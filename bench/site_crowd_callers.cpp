// The callers of bench/site_load's crowd round, all over TLS from loopback addresses of their own:
//   - a crowd: ADDRESSES x EACH connections (from 127.40.x.y) that each state a body of STATED
//     bytes to /api/v1/report and send it at RATE bytes a second, a piece every 50 ms on a
//     schedule kept from its first byte; each starts again on a new connection a second after it
//     is answered or closed;
//   - fresh callers (from 127.41.x.y, a new address each): two threads, each asking GET /healthz
//     on a new connection every 40 ms, one after another, timed from connecting to the answer;
//   - honest reports (from 127.42.x.y, a new address each): one a second, 42 KB and 400 KB in
//     turn, sent whole at once, timed from connecting to the answer;
//   - a lone slow uploader (127.43.0.1): LONE reports of 52 KB, one after another, at LONE_RATE
//     bytes a second.
// The reports are problem reports as the app writes them (JSON); the 42 KB and 52 KB ones are valid
// and stored, the 400 KB one is larger than any valid report and is answered once it is read
// whole, which is what it measures: its body took its room and came.
// For SECONDS after WARMUP seconds of the crowd alone; prints one line per 10 s window and a summary.
//
//   site_crowd_callers PORT SECONDS WARMUP ADDRESSES EACH RATE STATED [LONE LONE_RATE]
//   (ADDRESSES 0: no crowd; LONE 0: no lone uploader; then no fresh callers or honest reports
//   either: the lone uploader's reports are what is measured)
#include <fcntl.h>
#include <http_parser.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/LoopbackTLSCaller.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int port = 0;
SSL_CTX* context = nullptr;
std::atomic<bool> going{true};

std::string address(int block, int i) {
    return "127." + std::to_string(block) + "." + std::to_string(i / 250 % 250) + "." + std::to_string(i % 250 + 1);
}

using Caller = gw::bench::LoopbackTLSCaller;

Caller open(const std::string& source, std::chrono::seconds limit) { return Caller::open(context, port, source, limit); }

bool writeAll(Caller& caller, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const int wrote = SSL_write(caller.ssl, bytes.data() + done, static_cast<int>(bytes.size() - done));
        if (wrote <= 0) {
            ERR_clear_error();
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// The status in the head of an answer that begins with `bytes` (0: its head is not whole yet, or
// is not an answer), read with http_parser.
int statusOf(const std::string& bytes) {
    http_parser parser;
    http_parser_init(&parser, HTTP_RESPONSE);
    http_parser_settings settings;
    http_parser_settings_init(&settings);
    int status = 0;
    parser.data = &status;
    settings.on_headers_complete = [](http_parser* p) {
        *static_cast<int*>(p->data) = static_cast<int>(p->status_code);
        return 1;  // the head is all it needs
    };
    http_parser_execute(&parser, &settings, bytes.data(), bytes.size());
    return status;
}

// The status of the answer read from `caller`, a blocking connection (0: none, the connection
// ended or its time passed).
int readStatus(Caller& caller) {
    std::string answer;
    char buffer[4096];
    while (statusOf(answer) == 0 && answer.size() < 64 * 1024) {
        const int read = SSL_read(caller.ssl, buffer, sizeof buffer);
        if (read <= 0) {
            ERR_clear_error();
            return 0;
        }
        answer.append(buffer, static_cast<std::size_t>(read));
    }
    return statusOf(answer);
}

std::string reportHead(std::size_t length) {
    return "POST /api/v1/report HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
}

// A problem report of about `size` bytes as the app writes it: its description and log tail of
// four-byte characters (valid up to 52 KB; a larger one is refused by its content once read).
std::string report(std::size_t size) {
    const std::string clef = "\xF0\x9D\x84\x9E";
    const std::size_t description = std::min<std::size_t>(20'000, size / 2) / 4;
    const std::size_t tail = (size - std::min(size, 80 + description * 4)) / 4;
    std::string body = R"({"email":"someone@example.org","description":")";
    for (std::size_t i = 0; i < description; ++i) body += clef;
    body += R"(","diagnostics":{},"log_tail":")";
    for (std::size_t i = 0; i < tail; ++i) body += clef;
    body += R"("})";
    return body;
}

std::mutex mutex;  // guards what follows
struct Window {
    int fresh = 0, freshInTime = 0;
    Clock::duration freshSlowest{};
    std::vector<double> handshakes;  // ms
    std::map<std::size_t, std::vector<double>> reports;  // size: ms (-1: not taken)
};
std::vector<Window> windows;
Clock::time_point measuring;
std::map<int, int> crowdStatuses;
std::atomic<int> crowdOpen{0};

Window* windowAt(Clock::time_point at) {
    if (at < measuring) return nullptr;
    const auto index = static_cast<std::size_t>((at - measuring) / 10s);
    return index < windows.size() ? &windows[index] : nullptr;
}

double ms(Clock::duration span) { return std::chrono::duration<double, std::milli>(span).count(); }

// One thread's slots of the crowd.
void crowd(std::vector<std::string> sources, std::size_t rate, std::size_t stated) {
    struct Slot {
        std::string source;
        Caller caller;
        Clock::time_point start{}, again{};
        std::size_t sent = 0;
        int pending = 0;     // a write to repeat, as OpenSSL wants it
        std::string answer;  // what came of its answer
    };
    std::vector<Slot> slots;
    for (auto& source : sources) slots.push_back({source, {}, {}, {}, 0, 0, {}});
    const std::string head = reportHead(stated);
    const std::string filler(64 * 1024, 'x');
    while (going) {
        const auto round = Clock::now();
        std::vector<pollfd> watched;
        for (const Slot& slot : slots) watched.push_back({slot.caller.fd, POLLIN | POLLRDHUP, 0});
        ::poll(watched.data(), watched.size(), 0);
        for (std::size_t i = 0; i < slots.size() && going; ++i) {
            Slot& slot = slots[i];
            if (slot.caller && watched[i].revents != 0) {
                // Its answer, or its end (a session ticket alone is neither).
                bool ended = false;
                char buffer[4096];
                for (;;) {
                    const int read = SSL_read(slot.caller.ssl, buffer, sizeof buffer);
                    if (read > 0) {
                        slot.answer.append(buffer, static_cast<std::size_t>(read));
                        continue;
                    }
                    const int error = SSL_get_error(slot.caller.ssl, read);
                    ERR_clear_error();
                    ended = error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE;
                    break;
                }
                const int status = statusOf(slot.answer);
                if (status != 0 || ended) {
                    {
                        std::lock_guard lock(mutex);
                        ++crowdStatuses[status];
                    }
                    slot.caller.close();
                    --crowdOpen;
                    slot.again = Clock::now() + 1s;
                }
            }
            if (!slot.caller && Clock::now() >= slot.again) {
                slot.caller = open(slot.source, 2s);
                if (!slot.caller) {
                    slot.again = Clock::now() + 1s;
                    continue;
                }
                if (!writeAll(slot.caller, head)) {
                    slot.caller.close();
                    slot.again = Clock::now() + 1s;
                    continue;
                }
                ++crowdOpen;
                ::fcntl(slot.caller.fd, F_SETFL, O_NONBLOCK);
                slot.start = Clock::now();
                slot.sent = 0;
                slot.pending = 0;
                slot.answer.clear();
            }
            if (!slot.caller) continue;
            const auto due = static_cast<std::size_t>(static_cast<double>(rate) *
                                                      std::chrono::duration<double>(Clock::now() - slot.start).count());
            int size = slot.pending;
            if (size == 0) size = static_cast<int>(std::min({due - std::min(due, slot.sent), stated - slot.sent, filler.size()}));
            if (size == 0) continue;
            const int wrote = SSL_write(slot.caller.ssl, filler.data(), size);
            if (wrote > 0) {
                slot.sent += static_cast<std::size_t>(wrote);
                slot.pending = 0;
            } else if (const int error = SSL_get_error(slot.caller.ssl, wrote);
                       error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) {
                slot.pending = size;
            } else {
                ERR_clear_error();
                slot.caller.close();
                --crowdOpen;
                std::lock_guard lock(mutex);
                ++crowdStatuses[-1];  // cut while it sent
                slot.again = Clock::now() + 1s;
            }
        }
        std::this_thread::sleep_until(round + 50ms);
    }
    for (Slot& slot : slots) slot.caller.close();
}

// Asks `request` on a new connection from `source`: how long from connecting to the answer's head,
// the handshake's time, and the status (0: none within 10 s).
struct Asked {
    Clock::duration took{}, handshake{};
    int status = 0;
};
Asked ask(const std::string& source, const std::string& request) {
    Asked asked;
    const auto start = Clock::now();
    Caller caller = open(source, 10s);
    asked.handshake = Clock::now() - start;
    if (caller && writeAll(caller, request)) asked.status = readStatus(caller);
    caller.close();
    asked.took = Clock::now() - start;
    return asked;
}

void freshCallers(int first) {
    const std::string healthz = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (int i = first; going; i += 2) {
        const auto at = Clock::now();
        const Asked asked = ask(address(41, i), healthz);
        {
            std::lock_guard lock(mutex);
            if (Window* window = windowAt(at)) {
                ++window->fresh;
                if (asked.status == 200 && asked.took < 1s) ++window->freshInTime;
                window->freshSlowest =
                    std::max(window->freshSlowest, asked.status == 200 ? asked.took : Clock::duration(10s));
                window->handshakes.push_back(ms(asked.handshake));
            }
        }
        std::this_thread::sleep_until(at + 40ms);
    }
}

void honestReports() {
    const std::size_t sizes[] = {42'000, 400 * 1024};
    std::vector<std::string> requests;
    for (const std::size_t size : sizes) {
        const std::string body = report(size);
        requests.push_back(reportHead(body.size()) + body);
    }
    for (int i = 0; going; ++i) {
        const auto at = Clock::now();
        const Asked asked = ask(address(42, i), requests[i % 2]);
        // Taken: stored (200) or, too large to be valid, refused for what it says once read.
        const bool taken = sizes[i % 2] <= 52'000 ? asked.status == 200
                                                  : asked.status != 0 && asked.status != 408 && asked.status != 503;
        {
            std::lock_guard lock(mutex);
            if (Window* window = windowAt(at)) window->reports[sizes[i % 2]].push_back(taken ? ms(asked.took) : -1);
        }
        std::this_thread::sleep_until(at + 1s);
    }
}

// A report of `size` at `rate` bytes a second, a piece every 125 ms on a schedule kept from its
// first byte: its status and how long it took.
Asked sendAtPace(const std::string& source, std::size_t size, std::size_t rate) {
    Asked asked;
    const auto start = Clock::now();
    Caller caller = open(source, 10s);
    const std::string body = report(size);
    if (!caller || !writeAll(caller, reportHead(body.size()))) return asked;
    const std::size_t piece = std::max<std::size_t>(1, rate / 8);
    for (std::size_t sent = 0, step = 0; sent < body.size() && going; ++step) {
        std::this_thread::sleep_until(start + step * 125ms);
        const std::size_t now = std::min(piece, body.size() - sent);
        if (!writeAll(caller, body.substr(sent, now))) return asked;
        sent += now;
    }
    asked.status = readStatus(caller);
    asked.took = Clock::now() - start;
    caller.close();
    return asked;
}

std::string load() {
    double one = 0;
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &one) != 1) one = 0;
        std::fclose(file);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", one);
    return text;
}

std::string percentile(std::vector<double> values, double share) {
    if (values.empty()) return "-";
    std::sort(values.begin(), values.end());
    const auto index = std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())));
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", values[index]);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8 && argc != 10) {
        std::cerr << "usage: site_crowd_callers PORT SECONDS WARMUP ADDRESSES EACH RATE STATED [LONE LONE_RATE]\n";
        return 2;
    }
    port = std::atoi(argv[1]);
    const int seconds = std::atoi(argv[2]);
    const int warmup = std::atoi(argv[3]);
    const int addresses = std::atoi(argv[4]);
    const int each = std::atoi(argv[5]);
    const auto rate = static_cast<std::size_t>(std::atoll(argv[6]));
    const auto stated = static_cast<std::size_t>(std::atoll(argv[7]));
    const int lone = argc == 10 ? std::atoi(argv[8]) : 0;
    const auto loneRate = argc == 10 ? static_cast<std::size_t>(std::atoll(argv[9])) : 0;
    std::signal(SIGPIPE, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    windows.resize(static_cast<std::size_t>((seconds + 9) / 10));

    // The crowd, over eight threads.
    std::vector<std::thread> threads;
    constexpr int crowdThreads = 8;
    std::vector<std::vector<std::string>> shares(crowdThreads);
    for (int a = 0; a < addresses; ++a)
        for (int c = 0; c < each; ++c) shares[static_cast<std::size_t>((a * each + c) % crowdThreads)].push_back(address(40, a));
    if (addresses > 0)
        for (auto& share : shares) threads.emplace_back(crowd, share, rate, stated);
    std::this_thread::sleep_for(std::chrono::seconds(warmup));
    std::cout << "crowd of " << addresses << " x " << each << " at " << rate << " B/s stating " << stated << ": "
              << crowdOpen << " open after " << warmup << " s; load " << load() << std::endl;
    measuring = Clock::now();
    const auto end = measuring + std::chrono::seconds(seconds);

    if (lone > 0) {
        int stored = 0;
        for (int i = 0; i < lone && Clock::now() < end + 10min; ++i) {
            const Asked asked = sendAtPace("127.43.0.1", 52'000, loneRate);
            stored += asked.status == 200;
            std::cout << "lone report " << i + 1 << " of 52 KB at " << loneRate << " B/s: " << asked.status << " after "
                      << static_cast<int>(ms(asked.took) / 1000) << " s; crowd open " << crowdOpen << ", load " << load()
                      << std::endl;
        }
        std::cout << "lone uploader: stored " << stored << " of " << lone << std::endl;
    } else {
        threads.emplace_back(freshCallers, 0);
        threads.emplace_back(freshCallers, 1);
        threads.emplace_back(honestReports);
        for (std::size_t w = 0; w < windows.size(); ++w) {
            std::this_thread::sleep_until(measuring + (w + 1) * 10s + 10s);  // its slowest callers too
            std::lock_guard lock(mutex);
            const Window& window = windows[w];
            std::cout << "window " << w * 10 << "-" << (w + 1) * 10 << " s: fresh " << window.freshInTime << "/"
                      << window.fresh << " within 1 s (slowest " << static_cast<int>(ms(window.freshSlowest))
                      << " ms), TLS p50 " << percentile(window.handshakes, 0.5) << " ms max "
                      << percentile(window.handshakes, 1.0) << " ms";
            for (const auto& [size, times] : window.reports) {
                const auto late = std::count_if(times.begin(), times.end(), [](double t) { return t < 0 || t >= 1000; });
                std::cout << "; " << size << " B reports " << times.size() - static_cast<std::size_t>(late) << "/"
                          << times.size() << " within 1 s (max " << percentile(times, 1.0) << " ms)";
            }
            std::cout << "; crowd open " << crowdOpen << ", load " << load() << std::endl;
        }
    }
    going = false;
    for (auto& thread : threads) thread.join();

    std::lock_guard lock(mutex);
    if (lone == 0) {
        double worst = 100;
        int fresh = 0, inTime = 0;
        std::map<std::size_t, std::vector<double>> reports;
        for (const Window& window : windows) {
            if (window.fresh > 0) worst = std::min(worst, 100.0 * window.freshInTime / window.fresh);
            fresh += window.fresh;
            inTime += window.freshInTime;
            for (const auto& [size, times] : window.reports) reports[size].insert(reports[size].end(), times.begin(), times.end());
        }
        std::printf("summary: fresh callers within 1 s: %d/%d (%.2f%%), the worst 10 s window %.1f%%", inTime, fresh,
                    fresh ? 100.0 * inTime / fresh : 0.0, worst);
        for (auto& [size, times] : reports) {
            const auto taken = std::count_if(times.begin(), times.end(), [](double t) { return t >= 0 && t < 1000; });
            std::printf("; %zu B reports %ld/%zu within 1 s (p50 %s ms, max %s ms)", size, static_cast<long>(taken),
                        times.size(), percentile(times, 0.5).c_str(), percentile(times, 1.0).c_str());
        }
        std::printf("\n");
    }
    std::printf("the crowd's answers:");
    for (const auto& [status, count] : crowdStatuses) std::printf(" %s %d", status < 0 ? "cut-while-sending" : status == 0 ? "closed-unanswered" : std::to_string(status).c_str(), count);
    std::printf("; load %s\n", load().c_str());
    SSL_CTX_free(context);
    return 0;
}
