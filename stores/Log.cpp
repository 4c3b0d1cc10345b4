#include "stores/Log.h"

#include <string.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/AppPaths.h"
#include "stores/LockedBox.h"
#include "stores/PrivateFile.h"

namespace gw {

namespace {

constexpr std::size_t kMessageLimit = 4096;
constexpr std::size_t kCutKeep = 4093;
constexpr off_t kRotateAbove = 2097152;
constexpr std::int64_t kTailReadLimit = 2105344;
constexpr int kTailMaxLines = 1000;
constexpr const char* kNoLogFile = "(no log file yet)";
// How long an idle worker waits for another line before it ends.
constexpr std::chrono::milliseconds kWorkerLinger{2000};

// The serial "log" queue. Its worker starts with the first line and ends once the queue has been
// empty for a while; the next line starts another. The state is never destroyed, so neither a
// worker nor a queued line can hold up or outlive-crash process exit.
class LogQueue {
public:
    void async(std::function<void()> task) {
        std::unique_lock<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
        if (running_) {
            lock.unlock();
            wake_.notify_one();
            return;
        }
        // The last worker has taken its last look at the queue and is only returning: joining it
        // is brief, and it never needs the lock again.
        if (worker_.joinable()) worker_.join();
        try {
            worker_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            // No thread to be had: the lines are written here rather than lost.
            drainHere(lock);
            return;
        }
        running_ = true;
        workerID_ = worker_.get_id();
        ++started_;
    }

    // Runs task on the queue after everything queued before it, and waits for it.
    void sync(const std::function<void()>& task) {
        if (isWorker()) {
            task();
            return;
        }
        std::promise<void> done;
        auto finished = done.get_future();
        async([&task, &done] {
            task();
            done.set_value();
        });
        finished.wait();
    }

    void setLinger(std::chrono::milliseconds linger) {
        std::lock_guard<std::mutex> guard(mutex_);
        linger_ = linger;
        wake_.notify_all();
    }

    int started() {
        std::lock_guard<std::mutex> guard(mutex_);
        return started_;
    }

    void waitUntilEnded() {
        std::unique_lock<std::mutex> lock(mutex_);
        ended_.wait(lock, [this] { return !running_; });
    }

private:
    bool isWorker() {
        std::lock_guard<std::mutex> guard(mutex_);
        return running_ && std::this_thread::get_id() == workerID_;
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            // Idle: wait for a line as long as the linger allows (read afresh on every wake).
            const auto idleSince = std::chrono::steady_clock::now();
            while (tasks_.empty()) {
                if (linger_ == std::chrono::milliseconds::max()) {
                    wake_.wait(lock);
                } else if (wake_.wait_until(lock, idleSince + linger_) == std::cv_status::timeout) {
                    break;
                }
            }
            if (tasks_.empty()) {
                running_ = false;
                ended_.notify_all();
                return;
            }
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

    void drainHere(std::unique_lock<std::mutex>& lock) {
        while (!tasks_.empty()) {
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable ended_;
    std::deque<std::function<void()>> tasks_;
    std::thread worker_;
    std::thread::id workerID_;
    bool running_ = false;
    int started_ = 0;
    std::chrono::milliseconds linger_ = kWorkerLinger;
};

struct LogState {
    LockedBox<bool> stopped{false};
    LogQueue queue;
    std::filesystem::path url;  // touched on the queue only
    bool urlSet = false;
};

LogState& state() {
    static LogState* const instance = new LogState();  // deliberately never destroyed
    return *instance;
}

const std::filesystem::path& logURL(LogState& s) {
    if (!s.urlSet) {
        s.url = AppPaths::applicationSupport() / "Glintwatch.log";
        s.urlSet = true;
    }
    return s.url;
}

void appendUTF8(std::string& out, UChar32 c) {
    char buffer[4];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, 4, c, error);
    if (!error) out.append(buffer, static_cast<std::size_t>(length));
}

std::string currentTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text, length);
}

// Moves the log to "<name>.1" once it is a regular file above the limit; a ".1" that is not a
// regular file (a directory, a link) blocks rotation.
void rotateIfNeeded(int dirFd, const std::string& name) {
    struct stat current {};
    if (::fstatat(dirFd, name.c_str(), &current, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISREG(current.st_mode) || current.st_size <= kRotateAbove) return;
    const std::string rotated = name + ".1";
    struct stat older {};
    if (::fstatat(dirFd, rotated.c_str(), &older, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(older.st_mode)) return;
        ::unlinkat(dirFd, rotated.c_str(), 0);
    } else if (errno != ENOENT) {
        return;
    }
    ::renameat(dirFd, name.c_str(), dirFd, rotated.c_str());
}

void writeLine(const std::filesystem::path& url, const std::string& message) {
    std::string line = currentTime();
    line.reserve(line.size() + message.size() + 2);
    line.push_back(' ');
    line.append(message);
    line.push_back('\n');

    UniqueFd dir;
    if (PrivateFile::openPrivateFolder(url.parent_path(), dir)) return;
    const std::string name = url.filename().string();
    rotateIfNeeded(dir.get(), name);
    UniqueFd file(::openat(dir.get(), name.c_str(),
                           O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    if (!file.valid()) return;
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if ((st.st_mode & 07777) != 0600 && ::fchmod(file.get(), 0600) != 0) return;
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t written = ::write(file.get(), line.data() + done, line.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        done += static_cast<std::size_t>(written);
    }
}

bool isValidUTF8(const std::string& bytes) {
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return false;
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

}  // namespace

// Control (Cc) and format (Cf) characters become spaces; ill-formed UTF-8 becomes U+FFFD; a
// result over 4,096 bytes is cut at a character boundary so that it ends in "…" within 4,096 bytes.
std::string Log::sanitize(std::string_view message) {
    // Every scalar yields at least one output byte, so this much input always decides the cut.
    const std::size_t inputLimit = std::min<std::size_t>(message.size(), 4 * (kMessageLimit + 1));
    const auto* s = reinterpret_cast<const uint8_t*>(message.data());
    const auto length = static_cast<int32_t>(inputLimit);
    std::string out;
    out.reserve(std::min<std::size_t>(message.size(), kMessageLimit + 4));
    int32_t i = 0;
    while (i < length && out.size() <= kMessageLimit) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            c = 0xFFFD;
        } else {
            const int8_t type = u_charType(c);
            if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) c = 0x20;
        }
        appendUTF8(out, c);
    }
    if (out.size() <= kMessageLimit) return out;
    std::size_t keep = kCutKeep;
    while (keep > 0 && (static_cast<unsigned char>(out[keep]) & 0xC0) == 0x80) --keep;
    out.resize(keep);
    out.append("\xE2\x80\xA6");
    return out;
}

void Log::info(std::string_view message) {
    LogState& s = state();
    if (s.stopped.withLock([](bool& stopped) { return stopped; })) return;
    std::string line = sanitize(message);
    s.queue.async([&s, line = std::move(line)] {
        if (s.stopped.withLock([](bool& stopped) { return stopped; })) return;
        writeLine(logURL(s), line);
    });
}

std::string Log::errorShape(const Error& error) {
    std::string shape = error.domain + "#" + std::to_string(error.code);
    // A system error also names itself ("NSPOSIXErrorDomain#21 (EISDIR)"): the number alone means
    // nothing to the reader of a log.
    if (error.domain == Error::posixDomain && error.code > 0 && error.code < 4096) {
        if (const char* name = ::strerrorname_np(static_cast<int>(error.code))) shape += std::string(" (") + name + ")";
    }
    return shape;
}

std::vector<std::string> Log::tail(int lines) {
    LogState& s = state();
    std::vector<std::string> result;
    s.queue.sync([&] {
        const auto bytes = PrivateFile::read(logURL(s), kTailReadLimit);
        if (!bytes || !isValidUTF8(*bytes)) {
            result.emplace_back(kNoLogFile);
            return;
        }
        const auto wanted = static_cast<std::size_t>(std::clamp(lines, 0, kTailMaxLines));
        if (wanted == 0) return;
        // Walk back over at most `wanted` pieces split at line feeds, keeping empty ones.
        std::vector<std::string_view> pieces;
        std::string_view text(*bytes);
        std::size_t end = text.size();
        while (pieces.size() < wanted) {
            const std::size_t feed = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
            if (feed == std::string_view::npos) {
                pieces.push_back(text.substr(0, end));
                break;
            }
            pieces.push_back(text.substr(feed + 1, end - feed - 1));
            end = feed;
        }
        result.assign(pieces.rbegin(), pieces.rend());
    });
    return result;
}

void Log::stop() {
    LogState& s = state();
    s.stopped.withLock([](bool& stopped) { stopped = true; });
    s.queue.sync([] {});
}

void Log::resetForTesting(const std::filesystem::path& file) {
    LogState& s = state();
    s.queue.sync([&] {
        s.url = file;
        s.urlSet = true;
    });
    s.stopped.withLock([](bool& stopped) { stopped = false; });
}

void Log::setWorkerLingerForTesting(std::chrono::milliseconds linger) { state().queue.setLinger(linger); }

int Log::workersStartedForTesting() { return state().queue.started(); }

void Log::waitUntilWorkerEndedForTesting() { state().queue.waitUntilEnded(); }

struct Log::HoldForTesting::Gate {
    std::promise<void> entered;
    std::promise<void> released;
};

Log::HoldForTesting::HoldForTesting() : gate_(std::make_shared<Gate>()) {
    auto entered = gate_->entered.get_future();
    state().queue.async([gate = gate_] {
        gate->entered.set_value();
        gate->released.get_future().wait();
    });
    entered.wait();
}

Log::HoldForTesting::~HoldForTesting() {
    gate_->released.set_value();
}

}  // namespace gw
