// A host for the Trusted Sites pane's tests: a real trusted-sites list (and history) in a
// temporary folder whose clock the test moves, and an optional managed policy.
#pragma once

#include <QApplication>
#include <QElapsedTimer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "stores/Activity.h"
#include "stores/Settings.h"
#include "stores/TrustList.h"
#include "stores/Updates.h"
#include "tests/ui/main/StoreBackedHost.h"

namespace gw::test {

class TrustedSitesHost final : public StoreBackedHost {
public:
    explicit TrustedSitesHost(nlohmann::json policy = nlohmann::json::object())
        : StoreBackedHost(Stores{Settings{}, std::move(policy), 30, Activity::systemNow, [this] { return now; }}) {}

    // Adds each domain one minute after the one before (the last is the newest).
    void trustAll(std::initializer_list<const char*> domains) {
        for (const char* domain : domains) {
            now += std::chrono::duration<double>(60);
            trust().add(domain);
        }
    }

    Updates& updates() override { return updates_; }

    // 2026-12-14 12:00 UTC, moved by the test.
    TrustList::Date now{std::chrono::duration<double>(1797249600.0)};

private:
    Updates updates_;
};

// Runs the event loop until `done` holds or `milliseconds` pass; answers whether it held.
inline bool waitUntil(const std::function<bool()>& done, int milliseconds = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

}  // namespace gw::test
