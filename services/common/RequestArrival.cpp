#include "services/common/RequestArrival.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>
#include <cstdint>

#include "services/common/CallerAddress.h"
#include "services/common/ServiceLog.h"

namespace gw::services {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;

// The caller the reverse proxy names: the last value of its header, which the proxy wrote (of
// several lines, the last; of a list "client, proxy", the last element), when that is an IP
// address. What comes before it is the client's to write, and names nobody.
std::optional<std::string> namedCaller(const RequestArrival::Request& fields, std::string_view header) {
    const auto [first, end] = fields.equal_range(beast::string_view(header.data(), header.size()));
    if (first == end) return std::nullopt;
    auto last = first;
    for (auto line = first; line != end; ++line) last = line;
    std::string_view value = last->value();
    if (const auto comma = value.rfind(','); comma != std::string_view::npos) value = value.substr(comma + 1);
    const auto start = value.find_first_not_of(" \t");
    if (start == std::string_view::npos) return std::nullopt;
    value = value.substr(start, value.find_last_not_of(" \t") - start + 1);
    return CallerAddress::callerOf(value);
}

// A request's method as the log names it: one of the usual methods, anything else (the caller's
// own word, in any case, of up to the header's size) as "other".
std::string_view loggedMethod(http::verb method) {
    switch (method) {
        case http::verb::get: return "GET";
        case http::verb::head: return "HEAD";
        case http::verb::post: return "POST";
        case http::verb::put: return "PUT";
        case http::verb::delete_: return "DELETE";
        case http::verb::options: return "OPTIONS";
        case http::verb::patch: return "PATCH";
        case http::verb::connect: return "CONNECT";
        case http::verb::trace: return "TRACE";
        default: return "other";
    }
}

// The bytes the caller sent that wait in the socket, not yet read (none when the system cannot
// say). For a TLS connection, records: a little more than their bytes.
std::size_t socketHolds(int descriptor) {
    int waiting = 0;
    if (::ioctl(descriptor, FIONREAD, &waiting) != 0 || waiting < 0) return 0;
    return static_cast<std::size_t>(waiting);
}

}  // namespace

RequestArrival::RequestArrival(HttpConnectionHost& host, std::string caller, bool fromProxy)
    : host_(host),
      settings_(host.settings),
      caller_(std::move(caller)),
      fromProxy_(fromProxy),
      buffer_(settings_.headerBytes + 8 * 1024),
      body_(settings_) {}

void RequestArrival::clear() {
    parser_.reset();
    body_.drop();
}

void RequestArrival::shrinkWhileIdle() {
    if (buffer_.capacity() > readChunk) buffer_.shrink_to_fit();
}

// From the request's first byte, a deadline holds for its head, and grows with its body's bytes as
// they come (ArrivingBody).
void RequestArrival::readHead() {
    headAt_ = {};
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(settings_.headerBytes));
    // The route's limit is set once the head names the route; until then a stated length is not
    // judged by the parser (it is judged, and refused unread, in judgeHead).
    parser_->body_limit(boost::none);
}

// A request that came whole in one read is parsed at once, with no further step on the lane.
RequestArrival::Parsed RequestArrival::parseBuffered(Stage stage, beast::error_code& error) {
    while (buffer_.size() > 0) {
        error = {};
        const std::size_t used = parser_->put(buffer_.data(), error);
        buffer_.consume(used);
        if (error == http::error::need_more) break;
        if (error) return Parsed::failed;
        if (stage == Stage::head && parser_->is_header_done()) return Parsed::headRead;
        if (parser_->is_done()) return Parsed::whole;
        if (used == 0) break;
    }
    error = {};
    if (readRoom() == 0) {
        error = http::error::buffer_overflow;
        return Parsed::failed;
    }
    return Parsed::needMore;
}

std::size_t RequestArrival::readRoom() const {
    return std::min(readChunk, buffer_.max_size() - buffer_.size());
}

RequestArrival::Parsed RequestArrival::endOfStream(Stage stage, beast::error_code& error) {
    error = http::error::end_of_stream;
    if (!parser_->got_some()) return Parsed::failed;
    error = {};
    parser_->put_eof(error);
    if (error) return Parsed::failed;
    return stage == Stage::head ? Parsed::headRead : Parsed::whole;
}

RequestArrival::HeadVerdict RequestArrival::judgeHead() {
    using Next = HeadVerdict::Next;
    headAt_ = Clock::now();
    // What the buffer holds beyond the head is the body's.
    body_.headRead();
    const auto& request = parser_->get();
    std::size_t fields = 0;
    for (auto field = request.begin(); field != request.end(); ++field) ++fields;
    if (fields > settings_.headerFields) return {Next::refuse, 431, true};
    const std::string_view target = request.target();
    route_ = host_.route(request.method_string(), target.substr(0, target.find('?')));
    const bool chunked = request.find(http::field::transfer_encoding) != request.end();
    const auto length = parser_->content_length();
    const bool statesBody = chunked || (length && *length > 0);
    if (!route_.handler) return {Next::refuse, 404, statesBody};
    if (!route_.bodyLimit) return statesBody ? HeadVerdict{Next::refuse, 413, true} : HeadVerdict{};
    if (chunked || !length) return {Next::refuse, 411, true};
    if (*length > *route_.bodyLimit) return {Next::refuse, 413, true};
    if (parser_->is_done()) return {};
    parser_->body_limit(*route_.bodyLimit);
    HeadVerdict verdict{Next::readBody};
    // A body larger than a read waits in memory until it is answered: only within the service's
    // budget of queued bytes and the caller's part of it, counted as its bytes come (countBody),
    // never for what the head merely states.
    verdict.counted = *length > readChunk;
    verdict.continueFirst = beast::iequals(request[http::field::expect], "100-continue");
    return verdict;
}

void RequestArrival::openBudget(std::function<void()> toldToGo, std::function<void()> roomCame) {
    body_.open(host_.queuedBytes(), caller(), static_cast<std::size_t>(*parser_->content_length()),
               std::move(toldToGo), std::move(roomCame));
}

const http::response<http::empty_body>& RequestArrival::continueAnswer() {
    continueAnswer_.emplace(http::status::continue_, parser_->get().version());
    return *continueAnswer_;
}

ArrivingBody::Room RequestArrival::countBody(int descriptor) {
    const std::size_t came = parser_->get().body().size() + buffer_.size();
    return body_.count(came, body_.counted() ? came + socketHolds(descriptor) : came);
}

std::size_t RequestArrival::bodyRest() const {
    if (!parser_ || !parser_->is_header_done()) return 0;
    const auto length = parser_->content_length();
    const std::size_t came = parser_->get().body().size() + buffer_.size();
    return length && *length > came ? static_cast<std::size_t>(*length - came) : 0;
}

void RequestArrival::dropBody() {
    body_.drop();
    if (parser_) std::string().swap(parser_->get().body());
}

std::optional<int> RequestArrival::refusalFor(const beast::error_code& error, bool timedOut) {
    if (headAt_ == Clock::time_point{}) headAt_ = Clock::now();
    if (error == http::error::header_limit || error == http::error::buffer_overflow) return 431;
    if (error == http::error::body_limit) return 413;
    // The request's deadline passed while it came in, or its body was told to go: the caller is
    // told so.
    if (timedOut || body_.toldToGo()) return 408;
    if (error.category() == http::make_error_code(http::error::bad_method).category() &&
        error != http::error::end_of_stream && error != http::error::partial_message) {
        return 400;
    }
    return std::nullopt;
}

HttpRequest RequestArrival::view() const {
    const auto& request = parser_->get();
    HttpRequest view;
    view.method = request.method_string();
    const std::string_view target = request.target();
    view.path = target.substr(0, target.find('?'));
    view.body = request.body();
    view.caller = caller();
    view.header = [&request](std::string_view name) -> std::optional<std::string> {
        const auto found = request.find(beast::string_view(name.data(), name.size()));
        if (found == request.end()) return std::nullopt;
        return std::string(found->value());
    };
    return view;
}

// The connection's own address, unless the connection comes from the reverse proxy and its header
// names an address.
std::string RequestArrival::caller() const {
    if (fromProxy_ && parser_ && parser_->is_header_done()) {
        if (auto named = namedCaller(parser_->get(), *settings_.callerHeader)) return std::move(*named);
    }
    return caller_;
}

void RequestArrival::log(int status) {
    const bool head = headDone();
    const std::string_view method = head ? loggedMethod(parser_->get().method()) : std::string_view("-");
    const std::string_view route = head ? route_.logName : std::string_view("-");
    const auto start = headAt_ == Clock::time_point{} ? Clock::now() : headAt_;
    ServiceLog::request(method, route, status, Clock::now() - start, note_);
    note_.clear();
}

}  // namespace gw::services
