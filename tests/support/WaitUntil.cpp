/*
 * Polls a condition against a steady-clock deadline, handling pending Qt events and sleeping five
 * milliseconds between checks.
 */
#include "tests/support/WaitUntil.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <thread>

namespace gw::test {

bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so even a zero limit gets one check.
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void runEventsFor(std::chrono::milliseconds span) {
    waitUntil([] { return false; }, span);
}

}  // namespace gw::test
