// Keeps the installed threat data current from the application's server.
//
// One check: fetch the signed manifest and its signature ("GET <base>/threat-data/<name>"),
// verify them, refuse a manifest that is stale, from the future or not newer than every bundle
// already present, download into a private ".download-" directory only the list files that no
// present bundle already holds, install the result through the verified install and load it.
// Nothing downloaded is used before it verifies; every failure is an outcome, never an error.
//
// The schedule runs one check at once and then one after each pause: the pause depends on the
// last outcome (backing off while the server is unreachable or its data is refused), is clamped
// to [1 s, 7 days] and spread at random by up to ten percent either way.
//
// Threads. The schedule runs on a worker thread of its own; checks never overlap (checkOnce is
// serialised). The worker never waits for the main thread: new lists are handed over, and the
// eligibility is read again, in one closure posted to the main thread after each check, and the
// next check reads the eligibility as an atomic value. stop() is final, may be called from any
// thread and returns at once; it ends a pause and a running transfer promptly. The destructor
// stops the updater and waits for its worker.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/ThreatLists.h"
#include "stores/Error.h"
#include "stores/ServerEndpoint.h"
#include "threatdata/FileSystem.h"

namespace gw {

class NetworkSession;

class ThreatDataUpdater {
public:
    using Clock = std::chrono::system_clock;

    // Byte limits of the two signed files; a list file's limit is its size in the manifest.
    static constexpr std::size_t manifestLimit = 65'536;
    static constexpr std::size_t signatureLimit = 256;
    // A manifest is fresh within [now - 7 days, now + 1 day], both ends included.
    static constexpr std::chrono::seconds maximumManifestAge{604'800};
    static constexpr std::chrono::seconds maximumManifestLead{86'400};
    // Pauses are clamped to [1 s, 7 days] before the random spread.
    static constexpr double minimumPauseSeconds = 1.0;
    static constexpr double maximumPauseSeconds = 604'800.0;

    // The application's schedule.
    static constexpr double applicationSuccessInterval = 3'600.0;
    static std::vector<double> applicationRetryIntervals() { return {900.0, 3'600.0, 21'600.0}; }

    // Whether a check may use the network: the user has accepted the network disclosure.
    struct Eligibility {
        bool disclosureAccepted = false;
    };

    struct Outcome {
        enum class Kind { installed, notModified, ineligible, unavailable, refused };
        Kind kind = Kind::ineligible;
        std::string version;  // the server manifest's version text (installed and notModified only)

        static Outcome installed(std::string version) { return {Kind::installed, std::move(version)}; }
        static Outcome notModified(std::string version) { return {Kind::notModified, std::move(version)}; }
        static Outcome ineligible() { return {Kind::ineligible, {}}; }
        static Outcome unavailable() { return {Kind::unavailable, {}}; }
        static Outcome refused() { return {Kind::refused, {}}; }
        bool operator==(const Outcome&) const = default;
    };

    // The result of one check; lists only with installed: those loaded from the new bundle.
    struct Check {
        Outcome outcome;
        std::optional<ThreatLists> lists;
    };

    // The answer of one fetch: the body, or the error that ended it.
    struct Fetched {
        std::optional<Error> error;
        std::string body;
    };
    // Fetches one URL, never holding more than maximumBytes. Runs on the worker.
    using Fetcher = std::function<Fetched(const std::string& url, std::size_t maximumBytes)>;

    // What a pause waits on: set for good by stop().
    class StopSignal {
    public:
        virtual ~StopSignal() = default;
        virtual bool isStopped() const = 0;
        // Waits for the duration; false when stop() ended the wait (or had already been called).
        virtual bool waitFor(std::chrono::nanoseconds duration) const = 0;
    };
    // Pauses for the duration; false when the pause ended early (stopped). The default waits on
    // the stop signal.
    using Sleeper = std::function<bool(std::chrono::nanoseconds duration, const StopSignal& stop)>;

    // Everything a test replaces; each absent member has the live default.
    struct Dependencies {
        Fetcher fetcher;                             // default: the hardened network session
        std::function<Clock::time_point()> now;      // default: the system clock
        Sleeper sleeper;                             // default: waits on the stop signal
        std::function<std::uint64_t()> random64;     // default: 64 bits from the system's random source
        // Runs a closure on the main thread later, without waiting for it. Default: the Qt main
        // thread through the application object (dropped when there is none).
        std::function<void(std::function<void()>)> postToMain;
        ThreatData::FileSystem* fileSystem = nullptr;  // default: FileSystem::live()
        std::optional<std::string> extraTrustedCAPEM;  // tests only: one more trusted CA for the session
    };

    // endpoint: the server (none: every check is unavailable); destination: the live threat-data
    // directory; seed: the seed bundle among the resources; publicKeyBase64: the signing key;
    // successInterval and retryIntervals (at least one) in seconds; dependencies: {} for the live ones.
    ThreatDataUpdater(std::optional<ServerEndpoint> endpoint, std::filesystem::path destination,
                      std::optional<std::filesystem::path> seed, std::string publicKeyBase64,
                      double successInterval, std::vector<double> retryIntervals,
                      Dependencies dependencies);
    // The application's updater: the build's key, the installed and seed locations, 3,600 s and
    // 900, 3,600, 21,600 s.
    static std::unique_ptr<ThreatDataUpdater> application(std::optional<ServerEndpoint> endpoint);
    ~ThreatDataUpdater();
    ThreatDataUpdater(const ThreatDataUpdater&) = delete;
    ThreatDataUpdater& operator=(const ThreatDataUpdater&) = delete;

    // Starts the schedule (main thread): nothing when stopped or already started. Otherwise reads
    // eligibility once and starts the worker, whose first check runs at once. eligibility and
    // didInstall run on the main thread only, through postToMain.
    void start(std::function<Eligibility()> eligibility, std::function<void(ThreatLists)> didInstall);
    // For good: no further check or request; ends a pause and cancels a running transfer.
    void stop();
    // The same, then `ended` on the main thread (through postToMain) once a check in progress has
    // finished, so that an install under way is complete, never cut off, before anything goes on.
    void stop(std::function<void()> ended);

    // One check; blocking; never raises. Checks never overlap.
    Check checkOnce(Eligibility eligibility, Clock::time_point now);

    // The random spread: r = k / 2^53 with k uniform over 0...2^53, drawn without bias from
    // random64; the pause is (0.9 + 0.2 r) times the base, in whole nanoseconds.
    static double unitRandom(const std::function<std::uint64_t()>& random64);
    static std::chrono::nanoseconds spreadPause(double baseSeconds, double r);
    // The base pause clamped to [1 s, 7 days].
    static double clampedPause(double seconds);

private:
    struct Core;

    static void runLoop(const std::shared_ptr<Core>& core, std::function<Eligibility()> eligibility,
                        std::function<void(ThreatLists)> didInstall);

    std::shared_ptr<Core> core_;
    std::thread worker_;  // started by the first start(), guarded by the core's lock
};

}  // namespace gw
