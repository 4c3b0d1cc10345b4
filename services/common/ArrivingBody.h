// A request as it arrives on one connection (HttpConnection): how fast its bytes come, the
// deadline they earn, and its body's bytes and memory while they come.
//
// - Its pace: each byte is worth time above the budget's floor rate (BodyPace), judged over the
//   last few seconds. While that standing holds and a byte came within the last second, the
//   request counts as coming: at the connection cap it is at work and never gives way (the table
//   reads comingUntil() from any thread). So does a TLS handshake for a second from its hello; one
//   that stalls, and a connection that sends nothing, give way (the longest quiet first).
// - Its deadline grows with what arrives: `requestDeadline` from its first byte for the head, then
//   one second more for every `bodyFloorRate` bytes of its body, never past `requestDeadlineCap`
//   from its first byte. A body that comes at the floor rate or faster never meets it before the
//   cap; an honest slow link sends its report when nobody needs the room (under pressure the
//   slowest give way first: ByteBudget).
// - Its body: one string that grows as its bytes come (Text), never past what it states; a body
//   larger than a read holds its bytes and the room for what it can still bring in the service's
//   budget (ByteBudget), counted as they come, and waits, unread, while that room is not there.
//
// Used on the connection's lane only (but comingUntil).
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "services/common/ByteBudget.h"
#include "services/common/HttpService.h"

namespace gw::services {

class ArrivingBody {
public:
    using Clock = std::chrono::steady_clock;

    // The memory a request body takes once `size` of its `stated` bytes are in it: twice the last
    // step at most, never more than it states (and nothing before its first byte). A body's string
    // holds exactly this, so the budget counts what the body really takes.
    static std::size_t memoryFor(std::size_t size, std::size_t stated);

    // A request body in one string that grows as its bytes come, by memoryFor, as Beast's body
    // type. (Beast's string body reserves the whole stated length before a byte of it has come: a
    // stated length would hold memory. A string left to grow by itself would take up to twice what
    // its body states.)
    struct Text {
        using value_type = std::string;
        static std::uint64_t size(const value_type& body) { return body.size(); }

        class reader {
        public:
            template <bool isRequest, class Fields>
            reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
            void init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& error) {
                if (length && *length > body_.max_size()) {
                    error = boost::beast::http::error::buffer_overflow;
                    return;
                }
                stated_ = length ? static_cast<std::size_t>(*length) : body_.max_size();
                error = {};
            }
            template <class Buffers>
            std::size_t put(const Buffers& buffers, boost::beast::error_code& error) {
                const std::size_t size = boost::asio::buffer_size(buffers);
                if (size > body_.max_size() - body_.size()) {
                    error = boost::beast::http::error::buffer_overflow;
                    return 0;
                }
                if (const std::size_t needed = body_.size() + size; needed > body_.capacity()) grow(needed);
                for (const boost::asio::const_buffer piece : boost::beast::buffers_range_ref(buffers))
                    body_.append(static_cast<const char*>(piece.data()), piece.size());
                error = {};
                return size;
            }
            void finish(boost::beast::error_code& error) { error = {}; }

        private:
            void grow(std::size_t needed);
            value_type& body_;
            std::size_t stated_ = 0;
        };
    };

    explicit ArrivingBody(const HttpService::Settings& settings, BodyPace pace = {});

    // A TLS handshake began (its caller's hello came): it counts as coming for a moment.
    void handshaking(Clock::time_point at) { publish(at + stillAfter); }
    // A request's first bytes came (`bytes` of them, at `at`).
    void began(std::size_t bytes, Clock::time_point at);
    // More of its bytes came, head or body.
    void came(std::size_t bytes, Clock::time_point at);
    // Its head is whole: the body's bytes are counted from here.
    void headRead() { bodyFrom_ = cameSoFar_; }
    // Until when the request counts as coming (from any thread); the epoch when none is coming.
    Clock::time_point comingUntil() const { return Clock::time_point(Clock::duration(comingUntil_.load())); }
    // No request is coming (the connection waits for one, or works on one).
    void ended();
    // The request's deadline, as the bytes that came made it.
    Clock::time_point deadline() const;

    // What a large body's room in the budget came to (ByteBudget::Growth), or `fits`: the body
    // fits in a read and is not counted.
    enum class Room { fits, taken, waiting, gone, refused };
    // A body larger than a read: from here it counts in the budget.
    void open(ByteBudget& budget, std::string_view caller, std::size_t stated, std::function<void()> giveWay,
              std::function<void()> room, std::function<bool()> coming);
    // Its bytes that came, `came` in all: counted, or waiting for room.
    Room count(std::size_t came);
    bool counted() const { return static_cast<bool>(budget_); }
    std::size_t stated() const { return stated_; }
    // Waiting for room: bodies that stopped coming are looked for again.
    void nudge() { budget_.nudge(); }
    // The body is whole and its request at work.
    void settle() { budget_.settle(); }
    bool waitingForRoom() const { return waiting_; }
    void roomCame() { waiting_ = false; }
    // It gave way to a body that is coming (answered 408).
    bool gaveWay() const { return gaveWay_; }
    void giveWay() { gaveWay_ = true; }
    // Its bytes and its room go back.
    void drop();

private:
    void publish(Clock::time_point until) { comingUntil_.store(until.time_since_epoch().count()); }

    const HttpService::Settings& settings_;
    const BodyPace pace_;
    // A request that came whole, no byte for this long, is not coming (however fast it came).
    static constexpr std::chrono::seconds stillAfter{1};

    Clock::time_point began_{};
    Clock::time_point lastCame_{};
    Clock::time_point standing_{};
    std::size_t cameSoFar_ = 0;  // of the request, head and body
    std::size_t bodyFrom_ = 0;   // of them, where its body began
    std::atomic<Clock::rep> comingUntil_{0};

    ByteBudget::Body budget_;
    std::size_t stated_ = 0;
    bool waiting_ = false;
    bool gaveWay_ = false;
};

}  // namespace gw::services
