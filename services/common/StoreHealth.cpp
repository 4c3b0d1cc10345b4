#include "services/common/StoreHealth.h"

#include <nlohmann/json.hpp>

#include "services/common/ServiceLog.h"

namespace gw::services {

namespace {

bool same(const StoreCondition& a, const StoreCondition& b) {
    return a.reachable == b.reachable && a.writable == b.writable && a.writeProblem == b.writeProblem &&
           a.unreadableTables == b.unreadableTables;
}

std::string describe(const StoreCondition& condition) {
    if (condition.healthy()) return "store: healthy";
    if (!condition.reachable) return "store: unhealthy: it cannot be reached";
    std::string text = "store: unhealthy:";
    if (!condition.writable) text += " it takes no write (" + condition.writeProblem + ")";
    if (!condition.unreadableTables.empty()) {
        text += condition.writable ? " " : "; ";
        text += "tables that cannot be read:";
        for (std::size_t i = 0; i < condition.unreadableTables.size(); ++i) {
            text += (i ? ", " : " ") + condition.unreadableTables[i];
        }
    }
    return text;
}

}  // namespace

StoreHealth::StoreHealth(Database& database, std::chrono::milliseconds interval)
    : database_(database), interval_(interval) {}

std::string StoreHealth::member(const StoreCondition& condition) {
    nlohmann::json store = {{"reachable", condition.reachable}};
    if (condition.reachable) {
        store["writable"] = condition.writable;
        if (!condition.writable) store["write_problem"] = condition.writeProblem;
        store["unreadable_tables"] = condition.unreadableTables;
    }
    return "\"store\":" + store.dump();
}

StoreCondition StoreHealth::check() {
    {
        std::unique_lock lock(mutex_);
        checked_.wait(lock, [this] { return !checking_; });
        checking_ = true;
    }
    return measure();
}

StoreCondition StoreHealth::measure() {
    StoreCondition condition;
    try {
        condition = database_.condition();
    } catch (...) {
        condition.reachable = false;
    }
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        changed = last_ ? !same(*last_, condition) : !condition.healthy();
        last_ = condition;
        checkedAt_ = std::chrono::steady_clock::now();
        checking_ = false;
    }
    checked_.notify_all();
    if (changed) ServiceLog::line(describe(condition));
    return condition;
}

HttpHealth StoreHealth::answer() {
    std::unique_lock lock(mutex_);
    // Only before the first verdict does a caller wait for a check another runs.
    checked_.wait(lock, [this] { return last_ || !checking_; });
    if (last_ && (checking_ || std::chrono::steady_clock::now() - checkedAt_ < interval_)) {
        return HttpHealth{last_->healthy(), member(*last_)};
    }
    checking_ = true;
    lock.unlock();
    const StoreCondition condition = measure();
    return HttpHealth{condition.healthy(), member(condition)};
}

}  // namespace gw::services
