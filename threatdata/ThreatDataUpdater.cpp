#include "threatdata/ThreatDataUpdater.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>

#include "ThreatDataPublicKey.h"
#include "stores/Log.h"
#include "stores/SecureNetwork.h"
#include "threatdata/ThreatData.h"
#include "threatdata/ThreatDataInstall.h"
#include "threatdata/ThreatDataStore.h"

namespace gw {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr double sessionRequestTimeoutSeconds = 15;
constexpr double sessionResourceTimeoutSeconds = 60;
constexpr auto fetchTimeout = 60s;

class StopFlag final : public ThreatDataUpdater::StopSignal {
public:
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
    }
    bool isStopped() const override {
        std::lock_guard lock(mutex_);
        return stopped_;
    }
    bool waitFor(std::chrono::nanoseconds duration) const override {
        std::unique_lock lock(mutex_);
        const auto until = std::chrono::steady_clock::now() + duration;
        return !changed_.wait_until(lock, until, [this] { return stopped_; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopped_ = false;
};

// Jitter, not a secret: the kernel's generator, without loading OpenSSL for it.
std::uint64_t systemRandom64() {
    std::uint64_t value = 0;
    if (getrandom(&value, sizeof value, 0) == static_cast<ssize_t>(sizeof value)) return value;
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

void postToQtMainThread(std::function<void()> work) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) return;
    QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
}

// Sets the folder's permissions to 0700 through a descriptor, never following a link.
std::optional<Error> restrictFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Error::posix(errno);
    const int result = ::fchmod(fd, 0700);
    const int error = errno;
    ::close(fd);
    if (result != 0) return Error::posix(error);
    return std::nullopt;
}

bool isCancellation(const Error& error) {
    return error.domain == URLError::domain && error.code == URLError::cancelled;
}

}  // namespace

struct ThreatDataUpdater::Core {
    std::optional<std::string> baseURL;
    fs::path destination;
    std::optional<fs::path> seed;
    std::string publicKeyBase64;
    std::shared_ptr<NetworkSession> session;
    Fetcher injectedFetcher;
    double successInterval = applicationSuccessInterval;
    std::vector<double> retryIntervals;

    std::function<Clock::time_point()> now;
    Sleeper sleeper;
    std::function<std::uint64_t()> random64;
    std::function<void(std::function<void()>)> postToMain;
    ThreatData::FileSystem* fileSystem = nullptr;

    std::atomic<bool> stopped{false};
    StopFlag stopFlag;
    // The last eligibility read on the main thread.
    std::atomic<bool> eligible{false};
    std::mutex stateMutex;  // started, and the worker handle of the owner
    bool started = false;
    std::mutex checkMutex;  // one check at a time

    Fetched fetch(const std::string& url, std::size_t maximumBytes);
    Check check(Eligibility eligibility, Clock::time_point now);
    bool isStopped() const { return stopped.load(); }
    std::string resourceURL(std::string_view name) const {
        return *baseURL + "/threat-data/" + std::string(name);
    }
};

ThreatDataUpdater::Fetched ThreatDataUpdater::Core::fetch(const std::string& url, std::size_t maximumBytes) {
    if (injectedFetcher) return injectedFetcher(url, maximumBytes);
    HTTPRequest request(url, "GET", {{"Accept", "application/octet-stream"}}, {},
                        std::chrono::duration_cast<std::chrono::milliseconds>(fetchTimeout));
    FetchResult result = SecureNetwork::data(request, *session, maximumBytes);
    if (!result.ok()) return {result.error, {}};
    // Only a 200 answer from the origin that was asked counts; a redirect the session refused
    // (to another origin or to plain http) arrives here as its 3xx answer.
    if (result.response.statusCode != 200 || result.response.url.empty() ||
        !ServerEndpoint::sameOrigin(result.response.url, url)) {
        return {URLError::make(URLError::badServerResponse), {}};
    }
    return {std::nullopt, std::move(result.body)};
}

ThreatDataUpdater::Check ThreatDataUpdater::Core::check(Eligibility eligibility, Clock::time_point now) {
    std::lock_guard lock(checkMutex);
    const auto outcome = [](Outcome value) { return Check{std::move(value), std::nullopt}; };
    // The error itself never reaches the log; a transfer cancelled by stop() is not logged.
    const auto unavailable = [&](const Error& error) {
        if (!isCancellation(error)) Log::info("threat-data: update fetch unavailable");
        return outcome(Outcome::unavailable());
    };

    if (isStopped() || !eligibility.disclosureAccepted) return outcome(Outcome::ineligible());
    if (!baseURL) return outcome(Outcome::unavailable());

    Fetched manifestData = fetch(resourceURL(ThreatData::manifestFileName), manifestLimit);
    if (manifestData.error) return unavailable(*manifestData.error);
    if (isStopped()) return outcome(Outcome::ineligible());
    Fetched signatureFile = fetch(resourceURL(ThreatData::signatureFileName), signatureLimit);
    if (signatureFile.error) return unavailable(*signatureFile.error);
    if (isStopped()) return outcome(Outcome::ineligible());

    const auto signature = ThreatData::decodeSignatureFile(signatureFile.body);
    if (!signature) return outcome(Outcome::refused());
    const auto manifest = ThreatData::verifyManifest(manifestData.body, *signature, publicKeyBase64);
    if (!manifest) return outcome(Outcome::refused());
    // Freshness: at most seven days old, at most one day ahead.
    if (manifest->date < now - maximumManifestAge || manifest->date > now + maximumManifestLead) {
        return outcome(Outcome::refused());
    }

    const auto installedVersion = ThreatData::currentInstalledVersion(destination, publicKeyBase64);
    const auto baseline = ThreatData::highestVerifiedBaseline(destination, seed, publicKeyBase64);
    if (installedVersion && *installedVersion == manifest->version && baseline &&
        baseline->version == *installedVersion) {
        return outcome(Outcome::notModified(manifest->versionString));
    }
    if (baseline && (baseline->version >= manifest->version || manifest->date < baseline->date)) {
        return outcome(Outcome::refused());
    }
    const ThreatData::DataFiles reusable =
        ThreatData::reusableDataFiles(destination, *manifest, publicKeyBase64, seed);

    const fs::path parent = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
    if (auto error = fileSystem->createDirectories(parent)) return unavailable(*error);
    if (auto error = restrictFolder(parent)) return unavailable(*error);
    const fs::path download = ThreatData::stagingDirectory(destination, ThreatData::downloadStagingSuffix);
    if (auto error = fileSystem->createDirectory(download)) return unavailable(*error);
    // The download directory goes when the check ends, whatever the outcome.
    struct RemoveDownload {
        ThreatData::FileSystem& fileSystem;
        const fs::path& download;
        ~RemoveDownload() { (void)fileSystem.removeAll(download); }
    } removeDownload{*fileSystem, download};

    // One after another, in name order, each bounded by its size in the manifest.
    for (const std::string& name : ThreatData::dataFileNames()) {
        const auto entry = manifest->files.find(name);
        if (entry == manifest->files.end() || entry->second.size < 1) return outcome(Outcome::refused());
        const auto size = static_cast<std::size_t>(entry->second.size);
        std::string bytes;
        if (const auto reused = reusable.find(name); reused != reusable.end()) {
            bytes = reused->second;
        } else {
            Fetched fetched = fetch(resourceURL(name), size);
            if (fetched.error) return unavailable(*fetched.error);
            bytes = std::move(fetched.body);
        }
        if (isStopped()) return outcome(Outcome::ineligible());
        if (bytes.size() != size) return outcome(Outcome::refused());
        if (auto error = fileSystem->writeNewFile(download / name, bytes)) return unavailable(*error);
    }

    if (!ThreatData::install(download, manifestData.body, *signature, destination, publicKeyBase64, baseline, seed,
                             *fileSystem)) {
        return outcome(Outcome::refused());
    }
    auto lists = ThreatData::loadInstalled(destination, publicKeyBase64, true, *fileSystem);
    if (!lists) return outcome(Outcome::refused());
    return Check{Outcome::installed(manifest->versionString), std::move(lists)};
}

ThreatDataUpdater::ThreatDataUpdater(std::optional<ServerEndpoint> endpoint, fs::path destination,
                                     std::optional<fs::path> seed, std::string publicKeyBase64,
                                     double successInterval, std::vector<double> retryIntervals,
                                     Dependencies dependencies)
    : core_(std::make_shared<Core>()) {
    Core& core = *core_;
    if (endpoint) core.baseURL = endpoint->baseURL();
    core.destination = std::move(destination);
    core.seed = std::move(seed);
    core.publicKeyBase64 = std::move(publicKeyBase64);
    // The session the other online requests use (it trusts a local deployment's CA when the build
    // names one); a test's own CA in its place.
    core.session = dependencies.extraTrustedCAPEM
                       ? std::make_shared<NetworkSession>(
                             std::chrono::milliseconds(static_cast<long long>(sessionRequestTimeoutSeconds * 1000)),
                             std::chrono::milliseconds(static_cast<long long>(sessionResourceTimeoutSeconds * 1000)),
                             SecureNetwork::redirectDelegate(), std::move(dependencies.extraTrustedCAPEM))
                       : SecureNetwork::session(sessionRequestTimeoutSeconds, sessionResourceTimeoutSeconds,
                                                SecureNetwork::redirectDelegate());
    core.injectedFetcher = std::move(dependencies.fetcher);
    core.successInterval = successInterval;
    // Never empty: without a list the first retry interval is the success interval.
    core.retryIntervals = retryIntervals.empty() ? std::vector<double>{successInterval} : std::move(retryIntervals);
    core.now = dependencies.now ? std::move(dependencies.now) : [] { return Clock::now(); };
    core.sleeper = dependencies.sleeper ? std::move(dependencies.sleeper)
                                        : [](std::chrono::nanoseconds duration, const StopSignal& stop) {
                                              return stop.waitFor(duration);
                                          };
    core.random64 = dependencies.random64 ? std::move(dependencies.random64) : systemRandom64;
    core.postToMain = dependencies.postToMain ? std::move(dependencies.postToMain) : postToQtMainThread;
    core.fileSystem = dependencies.fileSystem ? dependencies.fileSystem : &ThreatData::FileSystem::live();
}

std::unique_ptr<ThreatDataUpdater> ThreatDataUpdater::application(std::optional<ServerEndpoint> endpoint) {
    return std::make_unique<ThreatDataUpdater>(std::move(endpoint), ThreatData::directory(),
                                               ThreatData::bundledSeedDirectory(), build::threatDataPublicKey,
                                               applicationSuccessInterval, applicationRetryIntervals(), Dependencies{});
}

ThreatDataUpdater::~ThreatDataUpdater() {
    stop();
    std::thread worker;
    {
        std::lock_guard lock(core_->stateMutex);
        worker = std::move(worker_);
    }
    if (!worker.joinable()) return;
    // The worker may hold the last reference to a caller that destroys the updater from within it.
    if (worker.get_id() == std::this_thread::get_id()) {
        worker.detach();
    } else {
        worker.join();
    }
}

void ThreatDataUpdater::start(std::function<Eligibility()> eligibility, std::function<void(ThreatLists)> didInstall) {
    std::lock_guard lock(core_->stateMutex);
    if (core_->isStopped() || core_->started) return;
    core_->started = true;
    core_->eligible.store(eligibility && eligibility().disclosureAccepted);
    worker_ = std::thread(runLoop, core_, std::move(eligibility), std::move(didInstall));
}

void ThreatDataUpdater::stop() {
    core_->stopped.store(true);
    core_->stopFlag.stop();
    core_->session->invalidateAndCancel();
}

void ThreatDataUpdater::stop(std::function<void()> ended) {
    stop();
    // A check holds checkMutex from start to end; once it is free, no check is running and none
    // starts again (they see the stop first).
    std::thread([core = core_, ended = std::move(ended)]() mutable {
        { std::lock_guard lock(core->checkMutex); }
        if (ended) core->postToMain(std::move(ended));
    }).detach();
}

ThreatDataUpdater::Check ThreatDataUpdater::checkOnce(Eligibility eligibility, Clock::time_point now) {
    return core_->check(eligibility, now);
}

double ThreatDataUpdater::unitRandom(const std::function<std::uint64_t()>& random64) {
    // Lemire's unbiased bounded draw of k in [0, 2^53] (range s = 2^53 + 1): the upper half of
    // x * s, drawing again while the lower half is below 2^64 mod s = 2^53 - 2047.
    constexpr unsigned __int128 range = (static_cast<unsigned __int128>(1) << 53) + 1;
    constexpr std::uint64_t threshold = (std::uint64_t{1} << 53) - 2047;
    while (true) {
        const unsigned __int128 product = static_cast<unsigned __int128>(random64()) * range;
        if (static_cast<std::uint64_t>(product) < threshold) continue;
        const auto k = static_cast<std::uint64_t>(product >> 64);
        return static_cast<double>(k) / static_cast<double>(std::uint64_t{1} << 53);
    }
}

std::chrono::nanoseconds ThreatDataUpdater::spreadPause(double baseSeconds, double r) {
    const double seconds = (0.9 + 0.2 * r) * baseSeconds;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9));
}

double ThreatDataUpdater::clampedPause(double seconds) {
    if (!(seconds > minimumPauseSeconds)) return minimumPauseSeconds;  // NaN included
    return std::min(seconds, maximumPauseSeconds);
}

void ThreatDataUpdater::runLoop(const std::shared_ptr<Core>& core, std::function<Eligibility()> eligibility,
                                std::function<void(ThreatLists)> didInstall) {
    if (core->isStopped()) return;
    const std::vector<double> retryIntervals = core->retryIntervals;
    const std::size_t lastRetry = retryIntervals.size() - 1;
    std::size_t failureIndex = 0;
    const std::weak_ptr<Core> weakCore = core;
    while (true) {
        Check result = core->check(Eligibility{core->eligible.load()}, core->now());

        // One hop to the main thread, never waited for: the new lists first, then the eligibility
        // of the next check. The main thread runs posted work in order, so lists arrive in the
        // order they were installed.
        core->postToMain([weakCore, lists = std::move(result.lists), eligibility, didInstall]() mutable {
            if (lists && didInstall) didInstall(std::move(*lists));
            if (const auto alive = weakCore.lock()) {
                alive->eligible.store(eligibility && eligibility().disclosureAccepted);
            }
        });

        double base = core->successInterval;
        switch (result.outcome.kind) {
        case Outcome::Kind::installed:
        case Outcome::Kind::notModified:
            failureIndex = 0;
            break;
        case Outcome::Kind::ineligible:
            base = retryIntervals.front();
            failureIndex = 0;
            break;
        case Outcome::Kind::unavailable:
        case Outcome::Kind::refused:
            base = retryIntervals[std::min(failureIndex, lastRetry)];
            failureIndex = std::min(failureIndex + 1, lastRetry);
            break;
        }
        const auto pause = spreadPause(clampedPause(base), unitRandom(core->random64));
        if (!core->sleeper(pause, core->stopFlag)) return;
        if (core->isStopped()) return;
    }
}

}  // namespace gw
