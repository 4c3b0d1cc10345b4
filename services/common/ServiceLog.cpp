#include "services/common/ServiceLog.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <shared_mutex>

namespace gw::services::ServiceLog {

namespace {

std::shared_mutex sinkMutex;
std::function<void(std::string_view)> customSink;

void emit(std::string text) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ ", &utc);
    std::string whole = stamp + std::move(text) + "\n";
    {
        std::shared_lock lock(sinkMutex);
        if (customSink) {
            customSink(std::string_view(whole).substr(0, whole.size() - 1));
            return;
        }
    }
    std::size_t written = 0;
    while (written < whole.size()) {
        const ssize_t n = ::write(STDERR_FILENO, whole.data() + written, whole.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace

void request(std::string_view method, std::string_view route, int status, std::chrono::nanoseconds taken) {
    char figures[64];
    std::snprintf(figures, sizeof figures, " %d %.1fms", status, static_cast<double>(taken.count()) / 1e6);
    std::string text;
    text.reserve(method.size() + route.size() + 24);
    text.append(method).append(" ").append(route).append(figures);
    emit(std::move(text));
}

void line(std::string_view text) {
    std::string clean(text.substr(0, 1024));
    for (char& c : clean) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    }
    emit(std::move(clean));
}

void setSink(std::function<void(std::string_view)> sink) {
    std::unique_lock lock(sinkMutex);
    customSink = std::move(sink);
}

}  // namespace gw::services::ServiceLog
