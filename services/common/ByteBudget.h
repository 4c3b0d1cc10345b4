#pragma once

#include <algorithm>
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
// An answer's share is taken whole, or not at all. A body's share grows by the bytes that came,
// never by what its header states. When the budget has no room for bytes that came, the bodies
// that stopped coming give way, the one stalled the longest (the longest without bytes) first:
// each is told to go, and the bytes are the coming body's once they are given back (in the order
// the bodies asked). A body whose request is at work (settled) and one waiting never give way. A
// body is refused when its caller's part has no room, or when the bodies that could give way hold
// too little.
//
// The functions a body is opened with are called on whatever thread gives bytes back or grows a
// share, never under the budget's lock: they only hand the news to the body's own thread.
class ByteBudget {
    struct Entry;

public:
    // `callerShare` 0: an eighth of the budget for each caller.
    explicit ByteBudget(std::size_t limit, std::size_t callerShare = 0)
        : limit_(limit), callerShare_(std::min(limit, callerShare > 0 ? callerShare : limit / 8)) {}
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

    // What a body's growth came to: its bytes are counted; refused; waited for (bodies stalled
    // longer were told to give way), and the body's `room` function is called once they are
    // counted; or none, as the body itself was told to give way (its `giveWay` is called too).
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
    // An empty body for `caller`, to grow as its bytes come. `giveWay`: the body is to go, its
    // bytes are wanted by one that is coming. `room`: the bytes it waited for are counted.
    Body open(std::string_view caller, std::function<void()> giveWay, std::function<void()> room);

    std::size_t used() const {
        std::lock_guard lock(mutex_);
        return used_;
    }
    std::size_t callerShare() const { return callerShare_; }

private:
    struct Entry {
        std::string caller;
        std::size_t bytes = 0;  // counted, in the budget and in the caller's part
        std::size_t owed = 0;   // waited for: counted in the caller's part only
        bool leaving = false;   // told to give way
        bool settled = false;
        bool ordered = false;   // among the bodies that may give way
        std::list<Entry*>::iterator order;
        std::list<Entry*>::iterator queue;  // among the bodies waiting, while `owed`
        std::function<void()> giveWay;
        std::function<void()> room;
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
    void serveWaiting(Calls& calls);
    static void call(const Calls& calls);

    mutable std::mutex mutex_;
    std::size_t used_ = 0;
    std::unordered_map<std::string, std::size_t> callers_;  // what each caller holds or waits for
    std::list<Entry*> order_;    // bodies holding bytes that may give way, the stalled longest first
    std::list<Entry*> waiting_;  // bodies waiting for bytes, the first to ask first
    std::size_t leaving_ = 0;    // bytes of bodies told to give way, not yet given back
    std::size_t owed_ = 0;       // bytes the waiting bodies wait for
    const std::size_t limit_;
    const std::size_t callerShare_;
};

}  // namespace gw::services
