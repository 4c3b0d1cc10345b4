#include "platform/InstanceClaim.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <thread>

#include "platform/InstanceFrame.h"
#include "platform/InstanceLock.h"

namespace gw {

InstanceClaim::Result InstanceClaim::run(std::string_view appID, const std::function<std::string()>& makeFrame,
                                         std::chrono::milliseconds wait) {
    Result result;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::optional<RuntimeFolder> folder = RuntimeFolder::open(appID, result.failure);
    if (!folder) return result;

    // Takes the lock and listens; false (with the outcome set) unless another process holds it.
    auto becomeOwner = [&]() -> bool {
        int lockFD = -1;
        switch (InstanceLock::tryLock(*folder, appID, lockFD, result.failure)) {
        case InstanceLock::Outcome::heldElsewhere: return false;
        case InstanceLock::Outcome::failed: result.outcome = Outcome::failed; return true;
        case InstanceLock::Outcome::acquired: break;
        }
        const int socketFD = InstanceLock::listen(*folder, appID, result.failure);
        if (socketFD < 0) {
            close(lockFD);
            result.outcome = Outcome::failed;
            return true;
        }
        result.outcome = Outcome::owner;
        result.lockFD = lockFD;
        result.socketFD = socketFD;
        return true;
    };

    if (becomeOwner()) return result;

    const std::string frame = makeFrame();
    if (frame.empty()) {
        result.outcome = Outcome::notDelivered;
        result.sent = InstanceClient::Result::refused;
        return result;
    }
    const std::string socketPath = InstanceLock::socketPath(*folder, appID);
    // Time kept back from the retries for the notice of links that were not delivered.
    const auto reserve = std::min<std::chrono::milliseconds>(wait / 4, std::chrono::milliseconds(1000));
    auto pause = std::chrono::milliseconds(10);
    while (true) {
        result.sent = InstanceClient::send(socketPath, frame, deadline, becomeOwner);
        if (result.sent != InstanceClient::Result::busy) break;
        if (std::chrono::steady_clock::now() + pause >= deadline - reserve) break;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(250));
    }
    if (result.sent == InstanceClient::Result::abandoned) return result;  // owner or failed, set above
    if (result.sent == InstanceClient::Result::busy) {
        const auto refused = InstanceFrame::decode(frame);
        if (refused && refused->kind == InstanceFrame::Kind::open) {
            const std::uint64_t total = refused->urls.size() + std::uint64_t{refused->leftOutCount};
            const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));
            const std::string notice = InstanceFrame::notDelivered(appID, count).encode();
            const auto noticeDeadline = std::max(deadline, std::chrono::steady_clock::now() + reserve);
            if (!notice.empty() &&
                InstanceClient::send(socketPath, notice, noticeDeadline) == InstanceClient::Result::delivered) {
                result.reportedNotDelivered = count;
            }
        }
    }
    result.outcome =
        result.sent == InstanceClient::Result::delivered ? Outcome::forwarded : Outcome::notDelivered;
    return result;
}

std::string InstanceClaim::explain(InstanceClient::Result sent, bool withLinks, bool reported) {
    const std::string lost =
        withLinks ? (reported ? "; the links were not opened (Glintwatch shows how many)" : "; the links were not opened")
                  : "";
    switch (sent) {
    case InstanceClient::Result::delivered:
    case InstanceClient::Result::abandoned: return {};
    case InstanceClient::Result::refused: return "Glintwatch is running but refused the request" + lost;
    case InstanceClient::Result::busy:
        return "Glintwatch is running but too busy to take the request" + lost + ". Try again in a moment.";
    case InstanceClient::Result::wrongPeer:
        return "the single-instance socket belongs to another user" + lost;
    case InstanceClient::Result::noAnswer: break;
    }
    return "Glintwatch is running but did not answer in time" + lost;
}

}  // namespace gw
