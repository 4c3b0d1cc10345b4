// A request body as Beast's body type: one string that grows as the body's bytes come, never past
// the length its header states, so that the memory it takes is what its bytes take (memoryFor).
// (Beast's string body reserves the whole stated length before a byte of it has come: a stated
// length would hold memory. A string left to grow by itself would take up to twice what its body
// states.)
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

namespace gw::services {

struct GrowingStringBody {
    // The memory a request body takes once `size` of its `stated` bytes are in it: twice the last
    // step at most, never more than it states (and nothing before its first byte). A body's string
    // holds exactly this, so the byte budget counts what the body really takes.
    static std::size_t memoryFor(std::size_t size, std::size_t stated);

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

}  // namespace gw::services
