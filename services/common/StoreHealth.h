// A service's store as GET /healthz states it: healthy while the store answers, takes a write and
// reads every table its migrations made; otherwise 503, saying which:
//
//   "store": {"reachable": true, "writable": false, "write_problem": "disk_full",
//             "unreadable_tables": ["report"]}
//
// A check runs at most once per interval and ends within Database::checkLimit (a store that has not
// answered by then is not reachable), never waiting behind the service's own operations. A caller in
// between, or while a check runs, gets the last verdict at once: a flood of /healthz requests costs
// the store nothing more, and no caller waits behind another's check. Each change of verdict is
// logged once, by kind and table name.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "services/common/Database.h"
#include "services/common/HttpService.h"

namespace gw::services {

class StoreHealth {
public:
    explicit StoreHealth(Database& database, std::chrono::milliseconds interval = std::chrono::seconds(1));

    // Checks now (a service does so at its start, so that the first caller has a verdict).
    StoreCondition check();
    // The verdict for /healthz, checked again when the last is older than the interval.
    HttpHealth answer();

    // The "store" member of the answer.
    static std::string member(const StoreCondition& condition);

private:
    // Runs the check a caller has claimed (checking_ set) and records its verdict.
    StoreCondition measure();

    Database& database_;
    std::chrono::milliseconds interval_;
    std::mutex mutex_;
    std::condition_variable checked_;
    bool checking_ = false;
    std::optional<StoreCondition> last_;
    std::chrono::steady_clock::time_point checkedAt_;
};

}  // namespace gw::services
