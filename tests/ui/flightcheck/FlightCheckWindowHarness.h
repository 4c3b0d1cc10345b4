// Shared by the Flight Check window tests: a real Flight Check client against the site and scanner
// peers, wrapped so that a test can hold each answer until it releases it (and count what was
// asked); a polling clock the test advances by hand; alerts the test answers when it chooses.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "online/flightcheck/Client.h"
#include "tests/support/FlightCheckTestSetup.h"
#include "tests/ui/kit/KitTestApp.h"
#include "ui/flightcheck/FlightCheckWindow.h"
#include "ui/kit/Alerts.h"

namespace gw::test {

using namespace std::chrono_literals;

// Runs the event loop until the predicate holds or the limit passes.
inline bool spinUntil(const std::function<bool()>& predicate, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The real client behind a door: every answer passes at once, or, while `holding`, waits in `held`
// until the test releases it (in order, or one by one). A test may also replace an answer.
class HeldService final : public FlightCheckServing {
public:
    struct Held {
        std::string call;
        std::function<void()> release;
    };

    explicit HeldService(FlightCheckServing& inner) : inner_(inner) {}

    bool holding = false;
    std::deque<Held> held;
    std::vector<std::string> calls;
    std::vector<FlightCheck::Session> forgotten;
    int discards = 0;

    // Answers the next availability, submit, poll or cancel with this instead of the client's.
    std::optional<FlightCheck::Outcome<FlightCheck::Progress>> nextProgress;

    void stop(std::function<void()> done) override { inner_.stop(std::move(done)); }
    void availability(Completion<FlightCheck::Availability> completion) override {
        calls.push_back("availability");
        inner_.availability(door<FlightCheck::Availability>("availability", std::move(completion)));
    }
    void submit(std::string exactURL, FlightCheck::Availability availability,
                Completion<FlightCheck::Session> completion) override {
        calls.push_back("submit");
        inner_.submit(std::move(exactURL), std::move(availability),
                      door<FlightCheck::Session>("submit", std::move(completion)));
    }
    void poll(FlightCheck::Session session, Completion<FlightCheck::Progress> completion) override {
        calls.push_back("poll");
        inner_.poll(std::move(session), progressDoor("poll", std::move(completion)));
    }
    void cancel(FlightCheck::Session session, Completion<FlightCheck::Progress> completion) override {
        calls.push_back("cancel");
        inner_.cancel(std::move(session), progressDoor("cancel", std::move(completion)));
    }
    void forget(FlightCheck::Session session, std::function<void()> done) override {
        calls.push_back("forget");
        forgotten.push_back(session);
        inner_.forget(std::move(session), std::move(done));
    }
    void discardPendingSubmission(std::function<void()> done) override {
        calls.push_back("discard");
        ++discards;
        inner_.discardPendingSubmission(std::move(done));
    }

    // Waits until `count` answers are held.
    bool waitHeld(std::size_t count = 1) {
        return spinUntil([&] { return held.size() >= count; });
    }
    // Releases the oldest held answer; answers its call's name.
    std::string releaseNext() {
        if (held.empty()) return {};
        Held next = std::move(held.front());
        held.pop_front();
        next.release();
        return next.call;
    }
    std::size_t count(const std::string& call) const {
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
    }

private:
    template <typename T>
    Completion<T> door(std::string call, Completion<T> completion) {
        return [this, call, completion](FlightCheck::Outcome<T> outcome) {
            if (!holding) {
                completion(std::move(outcome));
                return;
            }
            held.push_back({call, [completion, outcome] { completion(outcome); }});
        };
    }
    Completion<FlightCheck::Progress> progressDoor(std::string call, Completion<FlightCheck::Progress> completion) {
        std::optional<FlightCheck::Outcome<FlightCheck::Progress>> replacement;
        replacement.swap(nextProgress);
        return door<FlightCheck::Progress>(std::move(call), [completion, replacement](auto outcome) {
            completion(replacement ? *replacement : std::move(outcome));
        });
    }

    FlightCheckServing& inner_;
};

// The polling loop's clock, advanced by the test: each wait is recorded and runs when woken.
struct ManualClock {
    std::vector<std::chrono::milliseconds> delays;
    std::deque<std::function<void()>> waiting;

    FlightCheckWindow::Sleep sleep() {
        return [this](std::chrono::milliseconds delay, std::function<void()> wake) {
            delays.push_back(delay);
            waiting.push_back(std::move(wake));
        };
    }
    // Ends the oldest wait; false when nothing waits.
    bool wake() {
        if (waiting.empty()) return false;
        auto next = std::move(waiting.front());
        waiting.pop_front();
        next();
        return true;
    }
};

// Alerts the test answers when it chooses (or at once, when an answer is scripted).
class HeldAlerts final : public AlertPresenter {
public:
    struct Shown {
        Alert alert;
        QPointer<QWidget> parent;
        std::function<void(int)> done;
        bool answered = false;
    };
    std::vector<Shown> shown;
    std::deque<int> script;

    void present(const Alert& alert, QWidget* parent, std::function<void(int)> done) override {
        shown.push_back({alert, parent, std::move(done)});
        if (!script.empty()) {
            const int index = script.front();
            script.pop_front();
            answer(index);
        }
    }
    void answer(int index) {
        for (Shown& alert : shown) {
            if (alert.answered) continue;
            alert.answered = true;
            if (alert.done) alert.done(index);
            return;
        }
    }
    bool pending() const {
        for (const Shown& alert : shown) {
            if (!alert.answered) return true;
        }
        return false;
    }
};

// A real client against fresh peers, the held service in front of it, and the window.
struct FlightCheckWindowRig {
    SitePeer site;
    ScannerPeer scanner;
    std::atomic<std::int64_t> now{1797000000};
    std::unique_ptr<FlightCheckClient> client;
    std::unique_ptr<HeldService> service;
    ManualClock clock;
    std::shared_ptr<HeldAlerts> alerts = std::make_shared<HeldAlerts>();
    int visibilityChanges = 0;
    int newsWhileClosed = 0;
    int startAnotherRequests = 0;
    std::unique_ptr<FlightCheckWindow> window;

    FlightCheckWindowRig() {
        kitApp();
        Dialogs::setAlerts(alerts);
        site.setFlightCheckOffer(matchingOffer(scanner.origin(), scanner.reportSigningKeyID()));
        site.setClock([this] { return now.load(); });
        scanner.setClock([this] { return now.load(); });
        client = std::make_unique<FlightCheckClient>(
            usableFlightCheckConfiguration(site, scanner), site.clientSession(3s, 5s), scanner.clientSession(3s, 5s),
            [] { return true; }, [this] { return FlightCheck::Date(std::chrono::seconds(now.load())); });
        service = std::make_unique<HeldService>(*client);
        FlightCheckWindowInterface::Callbacks callbacks;
        callbacks.onVisibilityChanged = [this] { ++visibilityChanges; };
        callbacks.onStartAnother = [this] { ++startAnotherRequests; };
        callbacks.onNewsWhileClosed = [this] { ++newsWhileClosed; };
        window = std::make_unique<FlightCheckWindow>(*service, std::move(callbacks), clock.sleep());
    }
    ~FlightCheckWindowRig() {
        window.reset();
        Dialogs::setAlerts(nullptr);
    }

    // Every request either peer received.
    std::size_t peerRequests() const { return site.requestCount() + scanner.requests().size(); }
    QString title() const { return window->statusLabel() ? window->statusLabel()->fullText() : QString(); }
    QString detail() const { return window->detailLabel() ? window->detailLabel()->fullText() : QString(); }

    // From begin() to an admitted, queued job: the availability answer, consent, the submission.
    void runToQueued(const std::string& address = "https://example.com/login?next=%2Fhome") {
        alerts->script.push_back(1);
        window->begin(address);
        ASSERT_TRUE(spinUntil([&] { return window->session().has_value() || !window->exactURL(); }));
        ASSERT_TRUE(window->session().has_value()) << title().toStdString() << " " << detail().toStdString();
    }
    // The site answers every grant request with a server error, so a submission's admission cannot
    // be told.
    void failGrants() {
        site.replaceAnswer(SitePeer::grantRoute, [](const SitePeer::Request&) { return Reply::json(500, "{}"); });
    }
    // Begins a check whose admission cannot be told (consent given), up to the recovery offer.
    void runToUnresolvedAdmission(const std::string& address = "https://example.com/login") {
        failGrants();
        alerts->script.push_back(1);
        window->begin(address);
        ASSERT_TRUE(spinUntil([&] { return window->unresolvedAdmission(); }));
    }
};

}  // namespace gw::test
