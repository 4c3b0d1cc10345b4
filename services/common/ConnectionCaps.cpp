#include "services/common/ConnectionCaps.h"

#include <sys/ioctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <utility>

#include "services/common/CallerAddress.h"
#include "services/common/ConfigurationFile.h"
#include "services/common/ServiceLog.h"
#include "services/common/TableLock.h"

namespace gw::services {

ConnectionCaps::ConnectionCaps(std::size_t total, std::size_t perCaller, std::size_t openingCredit)
    : total_(std::max<std::size_t>(1, total)),
      perCaller_(std::max<std::size_t>(1, perCaller)),
      openingCredit_(std::max<std::size_t>(1, openingCredit)) {}

ConnectionCaps::Ticket::Ticket(ConnectionCaps* caps, std::unique_ptr<Entry> entry)
    : caps_(caps), entry_(std::move(entry)) {}

ConnectionCaps::Ticket::Ticket(Ticket&& other) noexcept
    : caps_(std::exchange(other.caps_, nullptr)), entry_(std::move(other.entry_)) {}

ConnectionCaps::Ticket& ConnectionCaps::Ticket::operator=(Ticket&& other) noexcept {
    if (this != &other) {
        if (caps_) caps_->release(*entry_);
        caps_ = std::exchange(other.caps_, nullptr);
        entry_ = std::move(other.entry_);
    }
    return *this;
}

ConnectionCaps::Ticket::~Ticket() {
    if (caps_) caps_->release(*entry_);
}

const std::string& ConnectionCaps::Ticket::caller() const {
    static const std::string none;
    return entry_ ? entry_->part->caller : none;
}

void ConnectionCaps::Ticket::whenToGiveWay(std::function<void()> told, int descriptor) {
    if (!caps_) return;
    TableLock lock(caps_->mutex_);
    entry_->told = std::move(told);
    entry_->descriptor = descriptor;
    entry_->leaving = false;
    caps_->place(*entry_, Clock::now(), 0);
}

void ConnectionCaps::Ticket::came(std::size_t bytes, Clock::time_point at, std::size_t rest) {
    if (!caps_ || bytes == 0) return;
    TableLock lock(caps_->mutex_);
    entry_->earnings.add(bytes, at);
    caps_->place(*entry_, at, rest);
}

void ConnectionCaps::Ticket::atWork() {
    if (!caps_) return;
    TableLock lock(caps_->mutex_);
    entry_->atWork = true;
    caps_->order_.setApart(*entry_);
}

void ConnectionCaps::Ticket::awaiting() {
    if (!caps_) return;
    TableLock lock(caps_->mutex_);
    const auto now = Clock::now();
    entry_->atWork = false;
    entry_->leaving = false;
    // What it earns is its next request's: until its bytes come, it has been quiet since now.
    entry_->earnings = Earnings(earningsMemory);
    entry_->earnings.add(caps_->openingCredit_, now);
    caps_->place(*entry_, now, 0);
}

// Where a connection stands: apart while it is at work, told to give way already, or cannot be
// told; about to finish while the rest of its body comes within moments at its pace; else in line.
void ConnectionCaps::place(Entry& entry, Clock::time_point now, std::size_t rest) {
    if (entry.atWork || entry.leaving || !entry.told) return order_.setApart(entry);
    if (const auto until = GiveWayOrder::finishesBy(entry.earnings.rate(now), rest, now, finishingWithin))
        return order_.finishing(entry, *until);
    order_.lineUp(entry);
}

std::optional<ConnectionCaps::Ticket> ConnectionCaps::admit(const std::string& address) {
    std::string caller = CallerAddress::callerOf(address).value_or(address);
    std::string line;
    std::function<void()> told;
    std::optional<Ticket> ticket;
    {
        TableLock lock(mutex_);
        const auto now = Clock::now();
        auto [found, made] = byCaller_.try_emplace(caller);
        Part& part = found->second;
        if (made) part.caller = caller;
        // Above the cap, a caller that holds none, and had no connection give way lately, has
        // room of its own beside the room for the connections giving way.
        const bool fresh = part.open == 0 && !reconnecting(caller, now);
        const std::size_t over = givingWay + (fresh ? newcomers : 0);
        bool admitted = part.open < perCaller_ && open_ < total_;
        if (!admitted && part.open < perCaller_ && open_ < total_ + over) {
            // A new connection has earned what one that just opened has.
            Earnings opening(earningsMemory);
            opening.add(openingCredit_, now);
            if (auto* going = giving(now, part.open + 1, opening)) {
                going->leaving = true;
                order_.setApart(*going);
                told = going->told;
                gaveWay(going->part->caller, now);
                // Counted, not logged each time.
                if (events() == 0) firstEvent_ = now;
                ++gaveWay_;
                admitted = true;
            }
        }
        if (admitted) {
            ++open_;
            ++part.open;
            order_.holds(part, part.open);
            auto entry = std::make_unique<Entry>();
            entry->part = &part;
            order_.join(*entry, part);
            entry->earnings.add(openingCredit_, now);
            ticket.emplace(Ticket(this, std::move(entry)));
        } else {
            if (part.open == 0) byCaller_.erase(found);
            if (events() == 0) firstEvent_ = now;
            ++refused_;
            line = refusalLine(false);
        }
    }
    if (told) told();
    if (!line.empty()) ServiceLog::line(line);
    return ticket;
}

// The connection that gives way to a new one, if any. The bytes its caller sent that wait in its
// socket, not yet read on its lane, are as good as come: when some do, they count, and the next is
// looked at (a few at most, each a question to the system). When every one looked at had some,
// the first in line gives way all the same if its caller holds more than the new one's would:
// only among callers that would hold alike does what each earns decide.
ConnectionCaps::Entry* ConnectionCaps::giving(Clock::time_point now, std::size_t wouldHold, const Earnings& asking) {
    for (int look = 0; look < looks; ++look) {
        auto* going = static_cast<Entry*>(order_.first(now, wouldHold, &asking));
        if (!going) return nullptr;
        int waiting = 0;
        if (going->descriptor < 0 || ::ioctl(going->descriptor, FIONREAD, &waiting) != 0 || waiting <= 0) return going;
        going->earnings.add(static_cast<std::size_t>(waiting), now);
        place(*going, now, 0);
    }
    return static_cast<Entry*>(order_.first(now, wouldHold + 1));
}

// A connection of `caller` gave way to a new one: for a while, a new connection of that caller
// counts as reconnecting, not as fresh.
void ConnectionCaps::gaveWay(const std::string& caller, Clock::time_point now) {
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

bool ConnectionCaps::reconnecting(const std::string& caller, Clock::time_point now) const {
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
    if (events() == 0 || (!now && Clock::now() - firstEvent_ < std::chrono::minutes(1))) return {};
    std::string line = "connections: ";
    if (refused_ > 0) {
        line += std::to_string(refused_) + " refused at the caps (" + std::to_string(total_) + " open at once, " +
                std::to_string(perCaller_) + " from one caller)";
    }
    if (gaveWay_ > 0) {
        line += std::string(refused_ > 0 ? ", " : "") + std::to_string(gaveWay_) +
                " gave way to new ones at the cap";
    }
    refused_ = 0;
    gaveWay_ = 0;
    return line;
}

void ConnectionCaps::release(Entry& entry) {
    TableLock lock(mutex_);
    order_.setApart(entry);
    --open_;
    Part& part = *entry.part;
    if (--part.open == 0) {
        byCaller_.erase(part.caller);
    } else {
        order_.holds(part, part.open);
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
