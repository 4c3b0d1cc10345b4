#include "services/common/AnswerWriter.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>
#include <limits>

namespace gw::services {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// The bytes the system holds that the caller has not yet taken (all of them when it cannot say).
std::size_t socketQueue(int descriptor) {
    int queued = 0;
    if (::ioctl(descriptor, SIOCOUTQ, &queued) != 0 || queued < 0) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(queued);
}

}  // namespace

AnswerWriter::Outgoing AnswerWriter::compose(HttpAnswer answer, const RequestArrival& arrival) {
    const bool head = arrival.headDone();
    Outgoing outgoing;
    auto& message = outgoing.head;
    message.result(static_cast<http::status>(answer.status));
    message.version(head ? arrival.request().version() : 11u);
    message.set(http::field::content_type, answer.contentType);
    for (const auto& [name, value] : answer.headers) message.insert(name, value);
    // A status that carries no body (1xx, 204, 304) is sent without one, whatever the handler gave:
    // HTTP allows none there.
    const int status = answer.status;
    if (status >= 200 && status != 204 && status != 304) {
        if (answer.sharedBody) outgoing.sharedBody = std::move(answer.sharedBody);
        else outgoing.ownBody = std::move(answer.body);
    }
    message.content_length(outgoing.sharedBody ? outgoing.sharedBody->size() : outgoing.ownBody.size());
    // A HEAD request gets the head of the GET answer, Content-Length included.
    if (head && arrival.request().method() == http::verb::head) {
        outgoing.sendsBody = false;
        outgoing.ownBody = std::string();
        outgoing.sharedBody.reset();
    }
    return outgoing;
}

bool AnswerWriter::keepsOpen(bool closeAfter, const RequestArrival& arrival, bool ending) {
    ++answered_;
    return !closeAfter && arrival.headDone() && arrival.request().keep_alive() && !ending &&
           answered_ < settings_.keepAliveRequests;
}

bool AnswerWriter::begin(Outgoing outgoing, bool keepOpen) {
    answer_ = std::move(outgoing);
    answer_->head.keep_alive(keepOpen);
    // The head as bytes, by Beast's serializer: a small answer then leaves as one plain buffer
    // rather than the serializer's nested buffer sequences.
    wire_.clear();
    http::response_serializer<http::empty_body> serializer(answer_->head);
    beast::error_code error;
    while (!error && !serializer.is_done()) {
        // One walk over the serializer's pieces (the nested views cost more to walk than their few
        // hundred bytes cost to copy).
        serializer.next(error, [&](beast::error_code&, const auto& buffers) {
            std::size_t size = 0;
            for (const net::const_buffer piece : beast::buffers_range_ref(buffers)) {
                wire_.append(static_cast<const char*>(piece.data()), piece.size());
                size += piece.size();
            }
            serializer.consume(size);
        });
    }
    if (error) return false;
    // A small body goes in the same buffer as the head: the answer leaves in one write. A large one
    // is written from where it is, after the head.
    if (answer_->body().size() <= RequestArrival::readChunk) {
        wire_.append(answer_->body());
        bodyView_ = {};
    } else {
        bodyView_ = answer_->body();
    }
    sent_ = 0;
    // Not known until a step of the answer has gone out.
    queuedAtProgress_ = std::numeric_limits<std::size_t>::max();
    return true;
}

AnswerWriter::Pieces AnswerWriter::next() const {
    if (sent_ < wire_.size() && bodyView_.empty()) return {{net::buffer(wire_) + sent_}, 1};
    const net::const_buffer body = net::buffer(bodyView_.data(), bodyView_.size());
    if (sent_ >= wire_.size()) return {{body + (sent_ - wire_.size())}, 1};
    return {{net::buffer(wire_) + sent_, body}, 2};
}

bool AnswerWriter::sent(std::size_t written) {
    sent_ += written;
    return sent_ >= wire_.size() + bodyView_.size();
}

void AnswerWriter::wentForward(int descriptor) { queuedAtProgress_ = socketQueue(descriptor); }

bool AnswerWriter::callerTookQueued(int descriptor) {
    const std::size_t queued = socketQueue(descriptor);
    if (queued >= queuedAtProgress_) return false;
    queuedAtProgress_ = queued;
    return true;
}

void AnswerWriter::end() {
    answer_.reset();
    bodyView_ = {};
    // An idle connection keeps the bytes of a usual answer, no more.
    if (wire_.capacity() > RequestArrival::firstRead) wire_ = std::string();
}

}  // namespace gw::services
