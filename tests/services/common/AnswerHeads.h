// The heads of the answers that come on a raw connection, one after another, an interim
// "100 Continue" among them: a refusal that follows a 100 Continue is seen as the refusal it is.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "tests/services/common/RawConnection.h"

namespace gw::test {

class AnswerHeads {
public:
    explicit AnswerHeads(RawConnection& connection) : connection_(&connection) {}

    // The status of the next head, waited for up to `patience`; 0 when none came in that time or
    // the stream ended first.
    int next(std::chrono::milliseconds patience) {
        const auto until = std::chrono::steady_clock::now() + patience;
        for (;;) {
            if (const int status = take()) return status;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (ended_ || left.count() < 0) return 0;
            pollfd watched{connection_->fd(), POLLIN, 0};
            if (::poll(&watched, 1, static_cast<int>(left.count())) <= 0) {
                if (left.count() == 0) return 0;
                continue;
            }
            const auto bytes = connection_->read();
            if (!bytes) ended_ = true;
            else got_ += *bytes;
        }
    }

    // The status of the next final head, past interim (1xx) ones; 0 as above.
    int final(std::chrono::milliseconds patience) {
        const auto until = std::chrono::steady_clock::now() + patience;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            const int status = next(std::max(left, std::chrono::milliseconds(0)));
            if (status < 100 || status >= 200) return status;
        }
    }

private:
    // The first whole head's status, taken from what came (its body, if any, stays: no head is
    // looked for after a final one).
    int take() {
        const auto end = got_.find("\r\n\r\n");
        if (end == std::string::npos) return 0;
        const auto space = got_.find(' ');
        const int status = space < end ? std::atoi(got_.c_str() + space + 1) : -1;
        got_.erase(0, end + 4);
        return status;
    }

    RawConnection* connection_;
    std::string got_;
    bool ended_ = false;
};

}  // namespace gw::test
