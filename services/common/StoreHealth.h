// A service's store as GET /healthz states it: healthy while the store answers, takes a write and
// reads every table its migrations made; otherwise 503, saying which:
//
//   "store": {"reachable": true, "writable": false, "write_problem": "disk_full",
//             "unreadable_tables": ["report"]}
//
// A check runs at most once per interval, on a thread of its own, and ends within
// Database::checkLimit (a store that has not answered by then is not reachable), never waiting
// behind the service's own operations. A caller that finds the last verdict older than the interval
// asks for a check and waits for it at most answerWait, then has the freshest verdict there is;
// a caller in between, or while a check runs, gets the last verdict at once. So /healthz is
// answered promptly whatever the store does, a flood of requests costs the store nothing more, and
// no caller waits behind another's check. Each change of verdict is logged once, by kind and table
// name.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "services/common/Database.h"
#include "services/common/HttpService.h"

namespace gw::services {

class StoreHealth {
public:
    static constexpr std::chrono::milliseconds answerWait{250};

    explicit StoreHealth(Database& database, std::chrono::milliseconds interval = std::chrono::seconds(1));
    // Waits for a check under way.
    ~StoreHealth();
    StoreHealth(const StoreHealth&) = delete;
    StoreHealth& operator=(const StoreHealth&) = delete;

    // Checks now, on this thread (a service does so at its start, so that the first caller has a
    // verdict).
    StoreCondition check();
    // The verdict for /healthz, checked again when the last is older than the interval.
    HttpHealth answer();

    // The "store" member of the answer.
    static std::string member(const StoreCondition& condition);

private:
    // Runs the check a caller has claimed (checking_ set) and records its verdict.
    StoreCondition measure();
    // The checking thread: a check each time answer() asks for one.
    void checkWhenAsked();

    Database& database_;
    std::chrono::milliseconds interval_;
    std::mutex mutex_;
    std::condition_variable checked_;
    bool checking_ = false;
    bool asked_ = false;
    bool stopping_ = false;
    std::uint64_t verdicts_ = 0;
    std::optional<StoreCondition> last_;
    std::chrono::steady_clock::time_point checkedAt_;
    std::thread checker_;
};

}  // namespace gw::services
