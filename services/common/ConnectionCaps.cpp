#include "services/common/ConnectionCaps.h"

#include <sys/resource.h>

#include <algorithm>
#include <utility>

#include "services/common/CallerAddress.h"
#include "services/common/ConfigurationFile.h"
#include "services/common/ServiceLog.h"
#include "services/common/TableLock.h"

namespace gw::services {

ConnectionCaps::ConnectionCaps(std::size_t total, std::size_t perCaller)
    : total_(std::max<std::size_t>(1, total)), perCaller_(std::max<std::size_t>(1, perCaller)) {}

ConnectionCaps::Ticket::Ticket(Ticket&& other) noexcept
    : caps_(std::exchange(other.caps_, nullptr)), caller_(std::move(other.caller_)) {}

ConnectionCaps::Ticket& ConnectionCaps::Ticket::operator=(Ticket&& other) noexcept {
    if (this != &other) {
        if (caps_) caps_->release(caller_);
        caps_ = std::exchange(other.caps_, nullptr);
        caller_ = std::move(other.caller_);
    }
    return *this;
}

ConnectionCaps::Ticket::~Ticket() {
    if (caps_) caps_->release(caller_);
}

std::optional<ConnectionCaps::Ticket> ConnectionCaps::admit(const std::string& address, const MakeRoom& makeRoom) {
    std::string caller = CallerAddress::callerOf(address).value_or(address);
    std::string line;
    {
        TableLock lock(mutex_);
        std::size_t& fromCaller = byCaller_[caller];
        const Holdings held = [this](const std::string& someone) {
            const auto found = byCaller_.find(someone);
            return found == byCaller_.end() ? std::size_t{0} : found->second;
        };
        // At the cap, a caller that holds none has more room above it for connections giving way,
        // and takes the place of anyone's; one that holds some, only that of a caller holding two
        // more (in that of one holding just one more, the two would only trade places).
        const bool holdsNone = fromCaller == 0;
        const bool fresh = holdsNone && !reconnecting(caller, std::chrono::steady_clock::now());
        const std::size_t over = givingWay + (fresh ? newcomers : 0);
        const std::size_t fewest = holdsNone ? 1 : fromCaller + 2;
        if (fromCaller < perCaller_ &&
            (open_ < total_ || (open_ < total_ + over && makeRoom && makeRoom(held, fewest)))) {
            if (open_ >= total_) {
                // One gave way to it: counted, not logged each time.
                if (events() == 0) firstEvent_ = std::chrono::steady_clock::now();
                ++gaveWay_;
            }
            ++open_;
            ++fromCaller;
            return Ticket(this, std::move(caller));
        }
        if (fromCaller == 0) byCaller_.erase(caller);
        if (events() == 0) firstEvent_ = std::chrono::steady_clock::now();
        ++refused_;
        line = refusalLine(false);
    }
    if (!line.empty()) ServiceLog::line(line);
    return std::nullopt;
}

void ConnectionCaps::gaveWay(const std::string& caller) {
    TableLock lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    gaveWayLately_[caller] = now;
    gaveWayOrder_.emplace_back(caller, now);
    // Forgotten: the longest ago, past the bound or past a while; a caller named again later
    // stays under its later time.
    while (!gaveWayOrder_.empty() &&
           (gaveWayOrder_.size() > rememberedCallers || now - gaveWayOrder_.front().second > lately)) {
        const auto& [name, at] = gaveWayOrder_.front();
        if (const auto found = gaveWayLately_.find(name); found != gaveWayLately_.end() && found->second == at)
            gaveWayLately_.erase(found);
        gaveWayOrder_.pop_front();
    }
}

bool ConnectionCaps::reconnecting(const std::string& caller, std::chrono::steady_clock::time_point now) const {
    const auto found = gaveWayLately_.find(caller);
    return found != gaveWayLately_.end() && now - found->second <= lately;
}

void ConnectionCaps::logRefusals(bool now) {
    std::string line;
    {
        TableLock lock(mutex_);
        line = refusalLine(now);
    }
    if (!line.empty()) ServiceLog::line(line);
}

std::string ConnectionCaps::refusalLine(bool now) {
    if (events() == 0 || (!now && std::chrono::steady_clock::now() - firstEvent_ < std::chrono::minutes(1)))
        return {};
    std::string line = "connections: ";
    if (refused_ > 0) {
        line += std::to_string(refused_) + " refused at the caps (" + std::to_string(total_) + " open at once, " +
                std::to_string(perCaller_) + " from one caller)";
    }
    if (gaveWay_ > 0) {
        line += std::string(refused_ > 0 ? ", " : "") + std::to_string(gaveWay_) +
                " quiet ones gave way to new ones at the cap";
    }
    refused_ = 0;
    gaveWay_ = 0;
    return line;
}

void ConnectionCaps::release(const std::string& caller) {
    TableLock lock(mutex_);
    --open_;
    if (const auto found = byCaller_.find(caller); found != byCaller_.end() && --found->second == 0) {
        byCaller_.erase(found);
    }
}

std::size_t ConnectionCaps::open() const {
    TableLock lock(mutex_);
    return open_;
}

void ConnectionCaps::reserveFiles(std::size_t connections) {
    const rlim_t needed = static_cast<rlim_t>(connections + givingWay + newcomers + accepting + otherFiles);
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur >= needed)
        return;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) {
        throw ConfigurationError("connections.total of " + std::to_string(connections) + " needs " +
                                 std::to_string(needed) + " open files, but this process may open at most " +
                                 std::to_string(limit.rlim_max) + " (its hard limit)");
    }
    limit.rlim_cur = needed;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        throw ConfigurationError("the limit on open files cannot be raised to the " + std::to_string(needed) +
                                 " that connections.total needs");
    }
}

}  // namespace gw::services
