// Shared by the Flight Check client tests: a Qt application for the posted completions, waiting
// for one completion, and the probe that reaches the client's private operations on its worker.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <optional>
#include <string>

#include "online/flightcheck/Client.h"

namespace gw {

// Creates the application on first use, or takes the one already there, as Qt allows a single
// instance. `argc` and `argv` are static because Qt keeps referring to them for the application's
// lifetime. The object is deliberately never deleted. Call this first on the main thread, whose
// events it will run.
inline QCoreApplication& testApplication() {
    static int argc = 1;
    static char name[] = "flightcheck_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application =
        QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)application;
    return *QCoreApplication::instance();
}

// Runs the main thread's events until `done` holds a value or the time is up.
template <typename T>
std::optional<T> waitFor(std::optional<T>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    // Events can be processed only once an application exists, so tests need no setup of their
    // own.
    testApplication();
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < end) {
        // Handles what is pending for at most about 20 ms, then looks at `done` and the clock
        // again. Completions run inside this call, on the waiting thread, so `done` needs no lock.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Returns a copy, which is empty if the time ran out; the caller has to check.
    return done;
}

// Passes `call` a completion that stores its outcome, then waits for it. `T` must be written out
// by the caller, since it cannot be deduced from a lambda through `std::function`. Without a
// completion the test is marked failed and `canceled` is returned, so the caller can carry on.
template <typename T>
FlightCheck::Outcome<T> outcomeOf(std::function<void(FlightCheckServing::Completion<T>)> call) {
    std::optional<FlightCheck::Outcome<T>> result;
    call([&](FlightCheck::Outcome<T> outcome) { result.emplace(std::move(outcome)); });
    waitFor(result);
    if (!result) {
        ADD_FAILURE() << "no completion";
        return FlightCheck::Failure::canceled;
    }
    return *result;
}

// Most operations take the same path: a job is enqueued on the client's worker, reads or changes
// private state there, and posts a copy of the result back to the waiting test. The posted part
// must use that copy and not the client, as it runs on another thread. `hasWorker` takes the lock
// instead, and `parseStatus` needs no client.
class FlightCheckClientProbe {
public:
    static bool relay(FlightCheckClient& client, std::string receipt, std::optional<std::string> reservationID = {},
                      std::optional<std::string> disposition = {}) {
        std::optional<bool> answer;
        client.enqueue([&client, &answer, receipt, reservationID, disposition] {
            const bool accepted = client.relayReconciliationReceipt(receipt, reservationID, disposition);
            client.post([&answer, accepted] { answer = accepted; });
        });
        waitFor(answer);
        // No answer in time also reads as false.
        return answer.value_or(false);
    }

    // Whether the client's worker thread has been started.
    static bool hasWorker(FlightCheckClient& client) {
        // Read under the client's mutex and not through a job, because enqueuing one could itself
        // start the worker.
        std::lock_guard lock(client.mutex_);
        return client.worker_.joinable();
    }

    // A snapshot, so a test can examine it while the worker goes on. The default value means that
    // nothing is pending.
    struct PendingView {
        bool present = false;
        bool hasGrant = false;
        std::string reservationID;
        std::string grantBody;
        std::string admissionBody;
    };
    static PendingView pending(FlightCheckClient& client) {
        std::optional<PendingView> view;
        client.enqueue([&client, &view] {
            PendingView seen;
            if (client.pending_) {
                seen.present = true;
                seen.hasGrant = client.pending_->grant.has_value();
                seen.reservationID = client.pending_->reservationID;
                seen.grantBody = client.pending_->grantBody;
                // An absent admission body and an empty one look alike here.
                seen.admissionBody = client.pending_->admissionBody.value_or("");
            }
            client.post([&view, seen] { view = seen; });
        });
        waitFor(view);
        return view.value_or(PendingView{});
    }
    static std::size_t liveSessions(FlightCheckClient& client) {
        std::optional<std::size_t> count;
        client.enqueue([&client, &count] {
            const std::size_t seen = client.sessions_.size();
            client.post([&count, seen] { count = seen; });
        });
        waitFor(count);
        return count.value_or(0);
    }

    static FlightCheck::Outcome<FlightCheck::Progress> parseStatus(std::string_view body,
                                                                  const FlightCheck::LiveSession& expected) {
        return FlightCheckClient::parseStatus(body, expected);
    }
    static std::optional<FlightCheck::LiveSession> liveSession(FlightCheckClient& client, QUuid localID) {
        // Two layers: the outer one says that the worker has answered, the inner one whether the
        // session was found.
        std::optional<std::optional<FlightCheck::LiveSession>> seen;
        client.enqueue([&client, &seen, localID] {
            std::optional<FlightCheck::LiveSession> live;
            if (const auto found = client.sessions_.find(localID); found != client.sessions_.end()) live = found->second;
            // An empty `live` still gives `seen` a value, so an unknown session ends the wait at
            // once instead of running into the time limit.
            client.post([&seen, live] { seen = live; });
        });
        waitFor(seen);
        return seen.value_or(std::nullopt);
    }

    // Holds `live` as an admitted job, as an admission would, and answers its session.
    static FlightCheck::Session adopt(FlightCheckClient& client, FlightCheck::LiveSession live) {
        std::optional<FlightCheck::Session> session;
        client.enqueue([&client, &session, live = std::move(live)] {
            const QUuid localID = QUuid::createUuid();
            // The session repeats the job ID and digest of `live` and is stored under the same
            // fresh local ID, so later calls with it find a matching entry.
            const FlightCheck::Session made{localID, live.jobID, live.targetDigest};
            client.sessions_[localID] = live;
            client.post([&session, made] { session = made; });
        });
        waitFor(session);
        // Throws if no answer came, as there is no sensible session to fall back on.
        return session.value();
    }

    static FlightCheck::Failure scannerFailure(FlightCheckClient& client, std::string body, FlightCheck::Failure fallback,
                                               bool relayReceipt) {
        std::optional<FlightCheck::Failure> answer;
        client.enqueue([&client, &answer, body, fallback, relayReceipt] {
            // The status is fixed at 404 whatever reply the body was taken from, so results vary
            // with the body, the fallback and the relay flag.
            const FlightCheck::Failure failure = client.scannerFailure(body, 404, fallback, relayReceipt);
            client.post([&answer, failure] { answer = failure; });
        });
        waitFor(answer);
        return answer.value_or(FlightCheck::Failure::canceled);
    }
};

// The completion of a stop arrives as an event too, so the loop has to run. A timeout is not
// reported here; tests that depend on it check `isStopped` or measure the time.
inline void stopAndWait(FlightCheckClient& client) {
    std::optional<bool> stopped;
    client.stop([&] { stopped = true; });
    waitFor(stopped);
}

}  // namespace gw
