// The bytes a service's connections may hold beyond their small buffers, all together: request
// bodies as they come in, and answers of their own waiting to be read. Each caller's part
// (HttpRequest::caller) is at most `callerShare` of the budget, and within the budget the callers
// share by the rule of GiveWayOrder: when room is wanted, the caller holding the most gives way
// first.
//
// An answer's bytes are taken whole, or not at all. A body holds the memory its bytes take as they
// come (its connection says how much), never what its header states: a body whose caller sends
// nothing holds nothing. While it comes, room is kept for the rest of what it states (its
// promise), but only for what it can bring before its deadline at the pace it has shown
// (Earnings), so that bodies coming steadily do not wait halfway for one another; a body that
// outgrows its promise asks again, as it did to begin. A caller holds its bodies' bytes, their
// promises and its answers, so promises weigh as bytes do: a body begins (its bytes unread until
// then) only once the room for what it can bring is there, in the budget and in its caller's part.
// When the budget lacks it, what the caller holding the most holds gives way, if that caller holds
// more than the asking body's would with the room (or than it does, for a body about to finish): its body earning least gives back its promise
// if it has one, or else is told to go (its connection answers 408) and the room is the asking
// body's once it has given its bytes back. A body whose request is at work (whole), and one about
// to finish (its caller sent the rest, or sends it within moments at its pace), never give way.
// The bodies that wait are served by caller, those about to finish first, then the caller that
// would hold least with the room (among callers alike, the one whose body earns most), each
// caller's bodies in the order they asked. What a body earns, and what is still to come of it, count the bytes its caller sent that
// wait in its socket. A body is
// refused (503) when the bytes of it that came have no room in its caller's part beside the bytes
// its caller's other bodies and answers hold.
//
// The functions a body is opened with are called on whatever thread makes room or takes it, never
// under the budget's lock: they only hand the news to the body's own thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "services/common/GiveWayOrder.h"

namespace gw::services {

class ByteBudget {
    struct Entry;
    struct Part;

public:
    using Clock = std::chrono::steady_clock;
    // A body that at its pace ends within this is about to finish, and never gives way.
    static constexpr std::chrono::seconds finishingWithin{2};

    // `callerShare` 0: an eighth of the budget for each caller. `now`: the clock (none: the steady
    // clock).
    explicit ByteBudget(std::size_t limit, std::size_t callerShare = 0, std::function<Clock::time_point()> now = {})
        : limit_(limit),
          callerShare_(std::min(limit, callerShare > 0 ? callerShare : limit / 8)),
          now_(std::move(now)) {}
    ByteBudget(const ByteBudget&) = delete;
    ByteBudget& operator=(const ByteBudget&) = delete;

    // An answer's bytes: taken whole, given back when it ends.
    class Share {
    public:
        Share() = default;
        Share(Share&& other) noexcept
            : budget_(std::exchange(other.budget_, nullptr)),
              caller_(std::move(other.caller_)),
              bytes_(other.bytes_) {}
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

    // What a body's growth came to: its bytes are counted; it waits, unread, for room (its
    // `roomCame` is called once they are counted); refused, as its caller's part has no room for
    // the bytes that came; or it was told to go (its `toldToGo` was called).
    enum class Growth { taken, waiting, refused, toldToGo };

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

        // Counts the body's bytes that came, `came` in all, and the memory they take, `holds` in
        // all (at least `came`, at most what it states; neither ever shrinks). `until`: its
        // deadline as it stands now (none: room is kept for all it states). `sent`: of its bytes,
        // those its caller has sent, read or waiting to be (at least `came`): what it earns, and
        // what is still to come. Not to be called while it waits.
        Growth grow(std::size_t came, std::size_t holds = 0, Clock::time_point until = Clock::time_point::max(),
                    std::size_t sent = 0) {
            return budget_ ? budget_->grow(*entry_, came, holds, until, std::max(sent, came)) : Growth::refused;
        }
        // The body came whole and its request is at work: it never gives way.
        void cameWhole() {
            if (budget_) budget_->cameWhole(*entry_);
        }
        std::size_t bytes() const;
        // While it waits: a body whose finishing time has passed may give way to it now.
        void lookAgain();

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

    // `bytes` for `caller`, or none when they do not fit beside what is held.
    Share take(std::string_view caller, std::size_t bytes);
    // An empty body for `caller`, stating `stated` bytes, to grow as its bytes come. `toldToGo`:
    // it is to give way, its room wanted by a caller holding less. `roomCame`: the bytes it waited
    // for are counted (or, once, that it is refused: its next growth says so).
    Body open(std::string_view caller, std::size_t stated, std::function<void()> toldToGo,
              std::function<void()> roomCame);

    std::size_t used() const {
        std::lock_guard lock(mutex_);
        return used_;
    }
    std::size_t callerShare() const { return callerShare_; }

private:
    using Calls = std::vector<std::function<void()>>;
    struct Entry : GiveWayOrder::Entry {
        Part* part = nullptr;
        std::size_t bytes = 0;     // the memory it holds, counted in the budget and in its caller's part
        std::size_t came = 0;      // of its bytes, those counted
        std::size_t sent = 0;      // of its bytes, those its caller sent (some may wait unread): what it earns
        std::size_t stated = 0;
        std::size_t promised = 0;  // of the rest of what it states, the room kept for what it can bring
        std::size_t asking = 0;    // while it waits: the room it asks for
        std::size_t pending = 0;   // until it begins: what it would hold beyond what is counted
        bool begun = false;        // it holds its promise
        bool leaving = false;      // told to go
        bool whole = false;
        bool queued = false;   // among the bodies waiting
        bool refused = false;  // refused while it waited
        std::uint64_t turn = 0;  // when it asked to begin
        Clock::time_point until = Clock::time_point::max();  // its deadline
        Clock::time_point firstCame{};                       // when its first bytes came
        std::list<Entry*>::iterator queue;
        std::function<void()> toldToGo;
        std::function<void()> roomCame;
    };
    // A caller's part, while it holds bytes or has bodies open. While bodies of it wait and the
    // first of them fits in it, it is among those served: first if that body is about to finish,
    // then by what the caller would hold with its room, by what it earns (the most first), and by
    // its turn.
    using Rank = std::tuple<bool, std::size_t, double, std::uint64_t, Part*>;
    // How many of the callers that wait one look for room considers.
    static constexpr int waitersLooked = 4;
    struct Part : GiveWayOrder::Caller {
        std::string caller;
        std::size_t held = 0;      // its bodies' bytes and promises, and its answers
        std::size_t promised = 0;  // of them, its bodies' promises
        std::size_t bodies = 0;
        std::list<Entry*> waiting;  // the first to ask first
        bool ranked = false;
        std::set<Rank>::iterator rank;
    };

    Growth grow(Entry& entry, std::size_t came, std::size_t holds, Clock::time_point until, std::size_t sent);
    void cameWhole(Entry& entry);
    void end(Entry& entry);
    void giveBack(const std::string& caller, std::size_t bytes);
    // With the lock held.
    Clock::time_point now() const { return now_ ? now_() : Clock::now(); }
    Part& partOf(const std::string& caller);
    void forgetIfEmpty(Part& part);
    void hold(Part& part, std::size_t bytes);
    void release(Part& part, std::size_t bytes);
    void rank(Part& part);
    void wait(Entry& entry, Clock::time_point now);
    void unwait(Entry& entry);
    void place(Entry& entry, Clock::time_point now);
    void serveWaiting(const Entry* asking, Clock::time_point now);
    void giveWay(Entry& entry, Clock::time_point now);
    void begin(Entry& entry, std::size_t room);
    static double pace(const Entry& entry, Clock::time_point now);
    static std::optional<Clock::time_point> finishesBy(const Entry& entry, Clock::time_point now);
    std::size_t promiseFor(const Entry& entry, std::size_t holds, Clock::time_point now) const;
    void keepOnly(Entry& entry, std::size_t kept);
    bool beyondPart(const Entry& entry) const;
    std::size_t free() const { return limit_ - used_ - promised_; }
    std::size_t partRoom(const Part& part) const { return callerShare_ - std::min(callerShare_, part.held); }
    // Takes the calls gathered under the lock, to make once it is let go.
    Calls takeCalls() { return std::exchange(calls_, {}); }
    static void call(const Calls& calls);

    mutable std::mutex mutex_;
    std::size_t used_ = 0;
    std::unordered_map<std::string, Part> callers_;
    std::set<Rank> waiting_;  // the callers whose first waiting body fits in their part, in the order they are served
    GiveWayOrder order_;      // the bodies that may give way
    std::uint64_t turns_ = 0;
    std::size_t promised_ = 0;  // the bodies' promises
    std::size_t leaving_ = 0;   // held and promised by bodies told to go, not yet given back
    Calls calls_;               // to make once the lock is let go
    const std::size_t limit_;
    const std::size_t callerShare_;
    const std::function<Clock::time_point()> now_;
};

}  // namespace gw::services
