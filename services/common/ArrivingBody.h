// A request as it arrives on one connection (HttpConnection): the deadline its bytes earn, and its
// body's bytes and memory while they come.
//
// - Its deadline grows with what arrives: `requestDeadline` from its first byte for the head, then
//   one second more for every `bodyFloorRate` bytes of its body, never past `requestDeadlineCap`
//   from its first byte. A body that comes at the floor rate or faster never meets it before the
//   cap; that floor is all a body must keep to stay alive.
// - Its body: one string that grows as its bytes come (Text), never past what it states; a body
//   larger than a read holds its bytes and the room for what it can still bring in the service's
//   budget (ByteBudget), counted as they come, and waits, unread, while that room is not there.
//
// Used on the connection's lane only.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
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

    explicit ArrivingBody(const HttpService::Settings& settings);

    // A request's first bytes came (`bytes` of them, at `at`).
    void began(std::size_t bytes, Clock::time_point at);
    // More of its bytes came, head or body.
    void came(std::size_t bytes) { cameSoFar_ += bytes; }
    // Its head is whole: the body's bytes are counted from here.
    void headRead() { bodyFrom_ = cameSoFar_; }
    // The request's deadline, as the bytes that came made it.
    Clock::time_point deadline() const;

    // What a large body's room in the budget came to (ByteBudget::Growth), or `fits`: the body
    // fits in a read and is not counted.
    enum class Room { fits, taken, waiting, toldToGo, refused };
    // A body larger than a read: from here it counts in the budget.
    void open(ByteBudget& budget, std::string_view caller, std::size_t stated, std::function<void()> toldToGo,
              std::function<void()> roomCame);
    // Its bytes that came, `came` in all: counted, or waiting for room. `sent`: those its caller
    // sent, with those still waiting in the socket (what it earns).
    Room count(std::size_t came, std::size_t sent = 0);
    bool counted() const { return static_cast<bool>(budget_); }
    std::size_t stated() const { return stated_; }
    // Waiting for room: bodies whose finishing time passed may give way now.
    void lookAgain() { budget_.lookAgain(); }
    // The body came whole and its request is at work.
    void cameWhole() { budget_.cameWhole(); }
    bool waitingForRoom() const { return waiting_; }
    void roomCame() { waiting_ = false; }
    // It was told to go, its room wanted by a caller holding less (answered 408).
    bool toldToGo() const { return toldToGo_; }
    void goes() { toldToGo_ = true; }
    // Its bytes and its room go back.
    void drop();

private:
    const HttpService::Settings& settings_;

    Clock::time_point began_{};
    std::size_t cameSoFar_ = 0;  // of the request, head and body
    std::size_t bodyFrom_ = 0;   // of them, where its body began

    ByteBudget::Body budget_;
    std::size_t stated_ = 0;
    bool waiting_ = false;
    bool toldToGo_ = false;
};

}  // namespace gw::services
