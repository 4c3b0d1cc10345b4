#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace gw::services {

// When a body counts as having stopped coming (ByteBudget), and how its pace is judged.
struct BodyPace {
    using Clock = std::chrono::steady_clock;
    // None of its bytes came for this long, and none wait to be read. (Between two reads of a body
    // that is coming, the system may hold none of its bytes for an instant.)
    std::chrono::milliseconds stalledAfter{100};
    // Or it comes slower than `floorRate` bytes a second: each byte that comes is worth
    // 1/floorRate of a second of standing, of which a body holds at most `floorWindow`, and it
    // counts as stopped once its standing runs out. Its pace is judged over the last
    // `floorWindow` only: a standing that ran out is never more than that behind, so a body that
    // paused and then comes well above the floor stands again within moments. Its first bytes
    // come with `floorGrace` more. The time a body waits for room to begin (its bytes unread) is
    // not counted against it.
    std::size_t floorRate = 1024;
    std::chrono::milliseconds floorGrace{100};
    std::chrono::milliseconds floorWindow{3'000};
    // The clock (none: the steady clock).
    std::function<Clock::time_point()> now;

    // A standing above the floor: until when it holds, once `bytes` more came at `at`.
    Clock::time_point stood(Clock::time_point standing, std::size_t bytes, Clock::time_point at) const {
        if (standing == Clock::time_point{}) standing = at + floorGrace;
        standing = std::max(standing, at - floorWindow);
        const auto worth = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
            static_cast<double>(bytes) / static_cast<double>(std::max<std::size_t>(floorRate, 1))));
        return std::min(at + floorWindow, standing + worth);
    }
};

// The bytes a service's connections may hold beyond their small buffers, all together: request
// bodies as they come in and answers of their own waiting to be read. Each part is a caller's
// (HttpRequest::caller), and no caller holds more than `callerShare` of the budget at once, so a
// few callers cannot take the room every other caller needs.
//
// An answer's share is taken whole, or not at all. A body holds the memory it really takes for the
// bytes of it that came (its connection says how much), never what its header states: a body
// whose caller sends nothing holds nothing. While a body is coming, the budget keeps room for the
// rest of what it states (its promise), so that bodies that are coming seldom wait halfway for one
// another; but only for what it can still bring before its deadline at its pace (judged over the
// last few seconds; before that, from its first bytes), so that bodies coming just above the floor
// keep no room they will never use. Its promise shrinks as its pace or its time left does, grows
// back while nobody waits and the room is there, and a body that outgrows it asks for more room as
// it did to begin. A caller's part counts the bytes its bodies hold, the room promised to them, and
// its answers, so a caller cannot hold the budget with promises: a body begins (or begins again,
// after it stalled) only once the room for what it can bring is there, in the budget and in its caller's
// part, and until then its bytes wait unread. A body is refused when the bytes of it that came
// have no room in its caller's part beside the bytes its other bodies and answers hold (promises
// aside: those come back). The bodies that wait are served by caller, the caller holding least
// first (among equals, the first to ask), each caller's bodies in the order they asked, so a fresh
// caller never waits behind a crowd that comes back.
//
// A body that has stopped coming (BodyPace: none of its bytes came for a moment and none wait to
// be read, or they come slower than a floor rate) holds its promise only until room is wanted:
// then the room goes back to the budget. When that is not enough, the bodies that have stopped
// coming give way, the one that stopped first first: each is told to go, and the room is the
// waiting body's once it has given its bytes back. When that is not enough either, the slowest of
// the bodies still coming that could not end within a few seconds at their pace give way, the
// slowest first: under pressure, a slow body yields to a waiting one, never a body about to end.
// A body whose request is at work (settled) never gives way. One index serves all of it: the
// bodies that may give way or give back room, by when they stop coming.
//
// The functions a body is opened with are called on whatever thread gives bytes back or grows a
// share, never under the budget's lock: they only hand the news to the body's own thread.
class ByteBudget {
    struct Entry;
    struct Part;
    using Clock = BodyPace::Clock;

public:
    // `callerShare` 0: an eighth of the budget for each caller.
    explicit ByteBudget(std::size_t limit, std::size_t callerShare = 0, BodyPace pace = {})
        : limit_(limit),
          callerShare_(std::min(limit, callerShare > 0 ? callerShare : limit / 8)),
          pace_(std::move(pace)) {}
    ByteBudget(std::size_t limit, std::size_t callerShare, std::chrono::milliseconds stalledAfter)
        : ByteBudget(limit, callerShare, paced(stalledAfter)) {}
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

        // Counts the body's bytes that came, `came` in all, and the memory they take, `holds` in
        // all (at least `came`, at most what it states; neither ever shrinks). `until`: its
        // deadline, as it stands now (none: room is kept for all it states). Not to be called
        // while it waits.
        Growth grow(std::size_t came, std::size_t holds = 0, Clock::time_point until = Clock::time_point::max()) {
            return budget_ ? budget_->grow(*entry_, came, holds, until) : Growth::refused;
        }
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
    // An empty body for `caller`, stating `stated` bytes, to grow as its bytes come. `giveWay`: the
    // body is to go, its bytes are wanted by one that is coming. `room`: the bytes it waited for
    // are counted. `coming`: whether bytes of it wait to be read now (called under the budget's
    // lock, from any thread: it only asks the system).
    Body open(std::string_view caller, std::size_t stated, std::function<void()> giveWay,
              std::function<void()> room, std::function<bool()> coming);

    std::size_t used() const {
        std::lock_guard lock(mutex_);
        return used_;
    }
    std::size_t callerShare() const { return callerShare_; }

private:
    static BodyPace paced(std::chrono::milliseconds stalledAfter) {
        BodyPace pace;
        pace.stalledAfter = stalledAfter;
        return pace;
    }
    using Stops = std::multimap<Clock::time_point, Entry*>;  // bodies by when they stop(ped) coming
    // Where a body's pace is measured from: the older of two marks, moved on every window.
    struct Mark {
        Clock::time_point at{};
        std::size_t came = 0;
    };
    struct Entry {
        Part* part = nullptr;
        std::size_t bytes = 0;  // the memory it holds, counted in the budget and in its caller's part
        std::size_t came = 0;   // of its bytes, those that came
        std::size_t stated = 0;
        std::size_t promised = 0;  // of the rest of what it states, what it can bring, while it has begun
        std::size_t asking = 0;    // while it waits: the room it asks for
        std::size_t pending = 0;   // until it begins: what it would hold beyond what is counted
        bool begun = false;
        bool leaving = false;  // told to give way
        bool settled = false;
        bool queued = false;           // among the bodies waiting
        bool refused = false;          // refused while it waited
        std::uint64_t turn = 0;        // when it asked to begin
        Clock::time_point lastCame{};  // when its last bytes came
        Clock::time_point standing{};  // until when its pace holds it above the floor
        Clock::time_point askedAt{};   // when it began to wait
        Clock::time_point until = Clock::time_point::max();  // its deadline
        Mark paceFrom;                 // its pace is judged since this mark...
        Mark nextMark;                 // ...which this one follows a window later
        bool placed = false;           // among the bodies that may give way or give back room
        Stops::iterator place;
        std::list<Entry*>::iterator queue;
        std::function<void()> giveWay;
        std::function<void()> room;
        std::function<bool()> coming;
    };
    // A caller's part, while it holds bytes or has bodies open; ranked, while bodies of it wait, by
    // what it holds, then by its first waiting body's turn.
    using Rank = std::tuple<std::size_t, std::uint64_t, Part*>;
    struct Part {
        std::string caller;
        std::size_t held = 0;      // its bodies' bytes and promises, and its answers
        std::size_t promised = 0;  // of them, its bodies' promises
        std::size_t bodies = 0;
        std::list<Entry*> waiting;  // the first to ask first
        bool ranked = false;
        std::set<Rank>::iterator rank;
    };
    using Calls = std::vector<std::function<void()>>;

    Growth grow(Entry& entry, std::size_t came, std::size_t holds, Clock::time_point until);
    void settle(Entry& entry);
    void end(Entry& entry);
    void giveBack(const std::string& caller, std::size_t bytes);
    // With the lock held.
    Clock::time_point now() const { return pace_.now ? pace_.now() : Clock::now(); }
    Part& partOf(const std::string& caller);
    void forgetIfEmpty(Part& part);
    void hold(Part& part, std::size_t bytes);
    void release(Part& part, std::size_t bytes);
    void rank(Part& part);
    void wait(Entry& entry, Clock::time_point now);
    void unwait(Entry& entry);
    void place(Entry& entry);
    void unplace(Entry& entry);
    Clock::time_point stopsAt(const Entry& entry) const;
    void serveWaiting(Calls& calls, const Entry* asking, Clock::time_point now);
    void begin(Entry& entry, std::size_t room);
    double rate(const Entry& entry, std::size_t came, Clock::time_point now) const;
    std::size_t promiseFor(const Entry& entry, std::size_t came, std::size_t holds, Clock::time_point now) const;
    void keepOnly(Entry& entry, std::size_t kept);
    bool slow(const Entry& entry, Clock::time_point now) const;
    bool beyondPart(const Entry& entry) const;
    void reclaim(Clock::time_point now);
    static std::size_t rest(const Entry& entry) { return entry.stated - entry.bytes; }
    std::size_t free() const { return limit_ - used_ - promised_; }
    std::size_t partRoom(const Part& part) const { return callerShare_ - std::min(callerShare_, part.held); }
    void makeRoomFor(const Entry& waiting, Calls& calls, Clock::time_point now);
    static void call(const Calls& calls);

    mutable std::mutex mutex_;
    std::size_t used_ = 0;
    std::unordered_map<std::string, Part> callers_;
    std::set<Rank> waiting_;  // the callers with bodies waiting to begin, the one holding least first
    Stops stops_;             // bodies holding bytes or room that may give either, the first to stop first
    std::uint64_t turns_ = 0;
    std::size_t promised_ = 0;  // the rest of what the bodies that began state
    std::size_t leaving_ = 0;   // held and promised by bodies told to give way, not yet given back
    const std::size_t limit_;
    const std::size_t callerShare_;
    const BodyPace pace_;
};

}  // namespace gw::services
