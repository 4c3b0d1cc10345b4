/*
 * Keeps the last verdict on a store and renews it without letting health requests pile up on the
 * database. A check is claimed by setting checking_ under the mutex, run by measure() with the
 * mutex free, and published there with its time. check() runs it on the caller's thread; answer()
 * hands it to a checker thread through asked_. One condition variable serves claims, requests,
 * verdicts and stopping, so every waiter is woken and tests its own predicate.
 */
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
        // After a write problem the list follows a semicolon: "it takes no write (locked); tables
        // that cannot be read: a, b".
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

StoreHealth::~StoreHealth() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    checked_.notify_all();
    if (checker_.joinable()) checker_.join();
}

void StoreHealth::checkWhenAsked() {
    std::unique_lock lock(mutex_);
    for (;;) {
        checked_.wait(lock, [this] { return asked_ || stopping_; });
        if (stopping_) {
            // A claim not yet started is given back here, or a check() waiting for checking_ to
            // clear would never go on.
            if (asked_) {
                asked_ = false;
                checking_ = false;
                checked_.notify_all();
            }
            return;
        }
        asked_ = false;
        lock.unlock();
        measure();
        lock.lock();
    }
}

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
    // A check that throws counts as an unreachable store; if the exception escaped, checking_
    // would stay set and block later checks.
    try {
        condition = database_.condition();
    } catch (...) {
        condition.reachable = false;
    }
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        // The first verdict has none to compare with, so it is logged only when unhealthy. Later,
        // a different reason for being unhealthy counts as a change too.
        changed = last_ ? !same(*last_, condition) : !condition.healthy();
        last_ = condition;
        checkedAt_ = std::chrono::steady_clock::now();
        checking_ = false;
        ++verdicts_;
    }
    checked_.notify_all();
    if (changed) ServiceLog::line(describe(condition));
    return condition;
}

HttpHealth StoreHealth::answer() {
    std::unique_lock lock(mutex_);
    if (last_ && (checking_ || std::chrono::steady_clock::now() - checkedAt_ < interval_)) {
        return HttpHealth{last_->healthy(), member(*last_)};
    }
    if (!checking_) {
        checking_ = true;
        asked_ = true;
        if (!checker_.joinable()) checker_ = std::thread([this] { checkWhenAsked(); });
        checked_.notify_all();
    }
    // The first verdict is waited for (a check ends within its limit); a later one for a moment.
    const std::uint64_t before = verdicts_;
    // The count shows that a new verdict came even when it equals the last.
    const auto fresh = [&] { return verdicts_ != before || stopping_; };
    if (last_) checked_.wait_for(lock, answerWait, fresh);
    else checked_.wait(lock, [&] { return last_.has_value() || stopping_; });
    // Reached only when stopping came before the first verdict.
    if (!last_) return HttpHealth{false, member(StoreCondition{false, false, {}, {}})};
    return HttpHealth{last_->healthy(), member(*last_)};
}

}  // namespace gw::services
