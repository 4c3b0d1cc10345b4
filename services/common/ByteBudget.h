#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace gw::services {

// The bytes a service's connections may hold beyond their small buffers, all together: request
// bodies as they come in and answers of their own waiting to be read. Each share is a caller's
// (HttpRequest::caller), and no caller holds more than `callerShare` of the budget at once, so a
// few callers cannot take the room every other caller needs.
//
// An answer's share is taken whole, or not at all. A body holds the bytes of it that came, never
// what its header states: a body whose caller sends nothing holds nothing, and a caller's part
// counts only the bytes that came. While a body is coming, the budget keeps room for the rest of
// what it states, so that bodies that are coming never wait halfway for one another: a body
// begins (or begins again, after it stalled) only once that room is there, and until then its
// bytes wait unread, behind the bodies that asked before it. The room kept for a body that has
// stopped coming (none of its bytes wait to be read, and none came for a moment) goes back to the
// budget; when that is not enough, the bodies that have stopped coming give way, the one stalled
// the longest first: each is told to go, and the room is the waiting body's once it has given its
// bytes back. A body that is coming, and one whose request is at work (settled), never give way.
//
// The functions a body is opened with are called on whatever thread gives bytes back or grows a
// share, never under the budget's lock: they only hand the news to the body's own thread.
class ByteBudget {
    struct Entry;
    using Clock = std::chrono::steady_clock;

public:
    // `callerShare` 0: an eighth of the budget for each caller. A body none of whose bytes came for
    // `stalledAfter`, and none of which wait to be read, has stopped coming. (Between two reads of
    // a body that is coming, the system may hold none of its bytes for an instant.)
    explicit ByteBudget(std::size_t limit, std::size_t callerShare = 0,
                        std::chrono::milliseconds stalledAfter = std::chrono::milliseconds(100))
        : limit_(limit),
          callerShare_(std::min(limit, callerShare > 0 ? callerShare : limit / 8)),
          stalledAfter_(stalledAfter) {}
    ByteBudget(const ByteBudget&) = delete;
    ByteBudget& operator=(const ByteBudget&) = delete;

    // An answer's bytes: taken whole, given back when it ends.
    class Share {
    public:
        Share() = default;
        Share(Share&& other) noexcept
            : budget_(std::exchange(other.budget_, nullptr)), caller_(std::move(other.caller_)), bytes_(other.bytes_) {}
        Share& operator=(Share&& other) noexcept {
            if (this != &other) {
                release();
                budget_ = std::exchange(other.budget_, nullptr);
                caller_ = std::move(other.caller_);
                bytes_ = other.bytes_;
            }
            return *this;
        }
        ~Share() { release(); }
        explicit operator bool() const { return budget_ != nullptr; }
        std::size_t bytes() const { return bytes_; }

    private:
        friend class ByteBudget;
        Share(ByteBudget* budget, std::string caller, std::size_t bytes)
            : budget_(budget), caller_(std::move(caller)), bytes_(bytes) {}
        void release() {
            if (budget_) budget_->giveBack(caller_, bytes_);
            budget_ = nullptr;
            bytes_ = 0;
        }
        ByteBudget* budget_ = nullptr;
        std::string caller_;
        std::size_t bytes_ = 0;
    };

    // What a body's growth came to: its bytes are counted; refused (its caller's part has no room);
    // waited for, and the body's `room` function is called once they are counted; or none, as the
    // body itself was told to give way (its `giveWay` is called too).
    enum class Growth { taken, refused, waiting, gone };

    // A request body's bytes, from its header to its answer.
    class Body {
    public:
        Body() = default;
        Body(Body&& other) noexcept
            : budget_(std::exchange(other.budget_, nullptr)), entry_(std::move(other.entry_)) {}
        Body& operator=(Body&& other) noexcept {
            if (this != &other) {
                release();
                budget_ = std::exchange(other.budget_, nullptr);
                entry_ = std::move(other.entry_);
            }
            return *this;
        }
        ~Body() { release(); }
        explicit operator bool() const { return budget_ != nullptr; }

        // Counts the body's bytes that came, `bytes` in all (a share never shrinks). Not to be
        // called while it waits.
        Growth grow(std::size_t bytes) { return budget_ ? budget_->grow(*entry_, bytes) : Growth::refused; }
        // The body is whole and its request at work: it no longer gives way.
        void settle() {
            if (budget_) budget_->settle(*entry_);
        }
        std::size_t bytes() const;
        // While it waits: bodies that have stopped coming since it asked give way for it.
        void nudge();

    private:
        friend class ByteBudget;
        Body(ByteBudget* budget, std::unique_ptr<Entry> entry) : budget_(budget), entry_(std::move(entry)) {}
        void release() {
            if (budget_) budget_->end(*entry_);
            budget_ = nullptr;
            entry_.reset();
        }
        ByteBudget* budget_ = nullptr;
        std::unique_ptr<Entry> entry_;
    };

    // `bytes` for `caller`, or none when they do not fit beside the shares held.
    Share take(std::string_view caller, std::size_t bytes);
    // An empty body for `caller`, stating `stated` bytes, to grow as its bytes come. `giveWay`: the body is to go, its
    // bytes are wanted by one that is coming. `room`: the bytes it waited for are counted.
    // `coming`: whether bytes of it wait to be read now (called under the budget's lock, from any
    // thread: it only asks the system).
    Body open(std::string_view caller, std::size_t stated, std::function<void()> giveWay,
              std::function<void()> room, std::function<bool()> coming);

    std::size_t used() const {
        std::lock_guard lock(mutex_);
        return used_;
    }
    std::size_t callerShare() const { return callerShare_; }

private:
    struct Entry {
        std::string caller;
        std::size_t bytes = 0;  // counted, in the budget and in the caller's part
        std::size_t stated = 0;
        std::size_t promised = 0;  // the rest of what it states, once it has begun
        bool begun = false;
        bool leaving = false;   // told to give way
        bool settled = false;
        bool ordered = false;   // among the bodies that may give way
        bool queued = false;    // among the bodies waiting
        Clock::time_point came{};  // when its last bytes came
        std::list<Entry*>::iterator order;
        std::list<Entry*>::iterator queue;
        std::function<void()> giveWay;
        std::function<void()> room;
        std::function<bool()> coming;
    };
    using Calls = std::vector<std::function<void()>>;

    Growth grow(Entry& entry, std::size_t bytes);
    void settle(Entry& entry);
    void end(Entry& entry);
    void giveBack(const std::string& caller, std::size_t bytes);
    // With the lock held.
    std::size_t heldBy(const std::string& caller) const;
    void count(const std::string& caller, std::size_t bytes);
    void uncount(const std::string& caller, std::size_t bytes);
    void unorder(Entry& entry);
    void serveWaiting(Calls& calls, const Entry* asking);
    void begin(Entry& entry);
    void reclaim();
    static std::size_t rest(const Entry& entry) { return entry.stated - entry.bytes; }
    std::size_t free() const { return limit_ - used_ - promised_; }
    bool makeRoomFor(const Entry& waiting, Calls& calls);
    static void call(const Calls& calls);

    mutable std::mutex mutex_;
    std::size_t used_ = 0;
    std::unordered_map<std::string, std::size_t> callers_;  // the bytes of each caller's that came
    std::list<Entry*> order_;    // bodies holding bytes that may give way, the stalled longest first
    std::list<Entry*> waiting_;  // bodies waiting to begin, the first to ask first
    std::size_t promised_ = 0;   // the rest of what the bodies that began state
    std::size_t leaving_ = 0;    // held and promised by bodies told to give way, not yet given back
    const std::size_t limit_;
    const std::size_t callerShare_;
    const std::chrono::milliseconds stalledAfter_;
};

}  // namespace gw::services
