// The answer to a request as it goes out on its connection (HttpSession): made from what the
// handler gave (HttpAnswer), its head by Beast's serializer into a buffer the connection keeps
// from answer to answer, its body its own or shared (a published file, sent from its one copy,
// whoever else is sending it), and written in steps as the socket takes them. It does no I/O: its
// session writes the pieces it names and tells it what went. Answers go out one at a time, in the
// order their requests came.
//
// The write deadline is for progress: each step that sends bytes moves it on, and so does the
// caller taking bytes the system had queued for it while a step waits for room
// (callerTookQueued), so a caller that reads steadily, however slowly, gets the whole answer, and
// one that stops reading meets the deadline.
#pragma once

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "services/common/ByteBudget.h"
#include "services/common/HttpService.h"
#include "services/common/RequestArrival.h"

namespace gw::services {

class AnswerWriter {
public:
    // An answer as it goes out: its status line and fields, and its body either its own or shared.
    struct Outgoing {
        boost::beast::http::response<boost::beast::http::empty_body> head;
        std::string ownBody;
        std::shared_ptr<const std::string> sharedBody;
        bool sendsBody = true;     // not for a HEAD request
        ByteBudget::Share queued;  // the budget an own large body holds while it waits

        std::string_view body() const {
            if (!sendsBody) return {};
            return sharedBody ? std::string_view(*sharedBody) : std::string_view(ownBody);
        }
    };

    // The answer to `arrival`'s request (or to one whose head could not be read).
    static Outgoing compose(HttpAnswer answer, const RequestArrival& arrival);

    explicit AnswerWriter(const HttpService::Settings& settings) : settings_(settings) {}

    // Counts one more answer, and says whether the connection is kept open after it: not when the
    // answer closes it (`closeAfter`), the caller did not ask to keep it, the service stops
    // (`ending`) or the connection has answered as many requests as one may.
    bool keepsOpen(bool closeAfter, const RequestArrival& arrival, bool ending);
    std::size_t answered() const { return answered_; }

    // The answer to write (false: its head could not be serialized).
    bool begin(Outgoing outgoing, bool keepOpen);
    // The pieces still to send, none of them empty (a TLS stream writes only from the first):
    // `count` of them, one or two.
    struct Pieces {
        std::array<boost::asio::const_buffer, 2> buffers;
        std::size_t count = 1;
    };
    Pieces next() const;
    // A step sent `written` bytes: true once the whole answer has gone.
    bool sent(std::size_t written);
    // A step sent bytes: the bytes the system then holds for the caller in socket `descriptor` are
    // what the caller is to take from here.
    void wentForward(int descriptor);
    // The write waits for room in the socket: true, and the deadline moves on, when the caller has
    // taken bytes the system held for it since the answer last went forward.
    bool callerTookQueued(int descriptor);
    // The answer is out (or the write failed): its buffers go.
    void end();

private:
    const HttpService::Settings& settings_;
    std::size_t answered_ = 0;
    std::optional<Outgoing> answer_;       // the answer being written
    std::string wire_;                     // its head (and a small body) as bytes
    std::string_view bodyView_;            // its large body, written after wire_
    std::size_t sent_ = 0;                 // of wire_ and bodyView_ together
    std::size_t queuedAtProgress_ = 0;     // in the socket when the answer last went forward
};

}  // namespace gw::services
