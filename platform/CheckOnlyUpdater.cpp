#include "platform/CheckOnlyUpdater.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <charconv>

#include "BuildConfig.h"
#include "engine/WebURL.h"
#include "platform/UpdateFeed.h"
#include "stores/Log.h"
#include "stores/Product.h"

namespace gw {

namespace {

using namespace std::chrono_literals;

constexpr auto requestTimeout = 15s;
constexpr auto resourceTimeout = 60s;

bool isPlainHTTPSURL(std::string_view text) {
    const auto url = WebURL::parse(text);
    return url && url->scheme == "https" && !url->user && !url->password && !url->query && !url->fragment &&
           text.find_first_of("?#") == std::string_view::npos;
}

// The body of a 200 answer, or the report of why there is none.
std::optional<std::string> fetch(const std::string& url, std::size_t limit, NetworkSession& session,
                                 const CancellationToken& cancellation, UpdateCheckReport& report) {
    FetchResult result = SecureNetwork::data(HTTPRequest{url}, session, limit, cancellation);
    if (!result.ok()) {
        report.error = result.error;
        return std::nullopt;
    }
    if (result.response.statusCode != 200) {
        report.error = URLError::make(URLError::badServerResponse);
        return std::nullopt;
    }
    return std::move(result.body);
}

}  // namespace

CheckOnlyUpdater::Configuration CheckOnlyUpdater::Configuration::fromBuild() {
    Configuration configuration;
    configuration.feedURL = build::updateFeedURL;
    configuration.publicKeyBase64 = build::updateFeedPublicKey;
    configuration.currentVersion = build::version;
    configuration.siteOrigin = Product::siteURL();
    configuration.defaultsFile = UserDefaults::standardFile();
    return configuration;
}

std::unique_ptr<CheckOnlyUpdater> CheckOnlyUpdater::make(Configuration configuration, UpdateReportHandler onReport) {
    if (configuration.feedURL.empty() || configuration.publicKeyBase64.empty()) return nullptr;
    if (!isPlainHTTPSURL(configuration.feedURL)) return nullptr;
    if (!UpdateFeed::publicKey(configuration.publicKeyBase64)) return nullptr;
    if (!UpdateFeed::isVersion(configuration.currentVersion)) return nullptr;
    std::unique_ptr<CheckOnlyUpdater> updater(new CheckOnlyUpdater(std::move(configuration), std::move(onReport)));
    updater->schedule();
    return updater;
}

CheckOnlyUpdater::CheckOnlyUpdater(Configuration configuration, UpdateReportHandler onReport)
    : configuration_(std::move(configuration)),
      onReport_(std::move(onReport)),
      defaults_(configuration_.defaultsFile),
      session_(std::make_shared<NetworkSession>(requestTimeout, resourceTimeout, SecureNetwork::redirectDelegate(),
                                                configuration_.extraTrustedCAPEM)),
      context_(std::make_unique<QObject>()) {
    timer_ = new QTimer(context_.get());
    timer_->setSingleShot(true);
    QObject::connect(timer_, &QTimer::timeout, context_.get(), [this] { beginCheck(false); });
}

CheckOnlyUpdater::~CheckOnlyUpdater() {
    cancellation_.cancel();
    session_->invalidateAndCancel();
    if (worker_.joinable()) worker_.join();
    // The context goes last, taking any report still queued for it along.
    context_.reset();
}

CheckOnlyUpdater::Clock::time_point CheckOnlyUpdater::now() const {
    return configuration_.now ? configuration_.now() : Clock::now();
}

bool CheckOnlyUpdater::automaticallyChecksForUpdates() const {
    return !defaults_.contains(automaticChecksKey) || defaults_.boolValue(automaticChecksKey);
}

void CheckOnlyUpdater::setAutomaticallyChecksForUpdates(bool enabled) {
    defaults_.setBool(automaticChecksKey, enabled);
    defaults_.sync();
}

std::optional<CheckOnlyUpdater::Clock::time_point> CheckOnlyUpdater::lastUpdateCheckDate() const {
    const auto stored = defaults_.bytesValue(lastCheckKey);
    if (!stored || stored->empty() || stored->size() > 20) return std::nullopt;
    long long seconds = 0;
    const char* end = stored->data() + stored->size();
    const auto [ptr, ec] = std::from_chars(stored->data(), end, seconds);
    if (ec != std::errc() || ptr != end || seconds < 0) return std::nullopt;
    return Clock::time_point(std::chrono::seconds(seconds));
}

void CheckOnlyUpdater::resetUpdateCycle() { schedule(); }

void CheckOnlyUpdater::schedule() {
    timer_->stop();
    nextCheck_.reset();
    if (!automaticallyChecksForUpdates() || inProgress_) return;  // a running check schedules when it ends
    const auto current = now();
    const auto last = lastUpdateCheckDate();
    // A last check in the future (a clock set back) counts as one made now.
    auto due = last ? std::min(*last, current) + checkInterval : current;
    nextCheck_ = due;
    const auto delay = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(due - current),
                                  std::chrono::milliseconds(0),
                                  std::chrono::duration_cast<std::chrono::milliseconds>(checkInterval));
    timer_->start(delay);
}

void CheckOnlyUpdater::checkForUpdates() { beginCheck(true); }

void CheckOnlyUpdater::beginCheck(bool userInitiated) {
    if (inProgress_) return;
    inProgress_ = true;
    timer_->stop();
    nextCheck_.reset();
    if (worker_.joinable()) worker_.join();
    QObject* context = context_.get();
    worker_ = std::thread([this, context, userInitiated] {
        UpdateCheckReport report = runCheck(configuration_, *session_, cancellation_, userInitiated);
        QMetaObject::invokeMethod(context, [this, report] { finishCheck(report); }, Qt::QueuedConnection);
    });
}

void CheckOnlyUpdater::finishCheck(const UpdateCheckReport& report) {
    inProgress_ = false;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
    defaults_.setBytes(lastCheckKey, std::to_string(std::max<long long>(seconds, 0)));
    defaults_.sync();
    switch (report.outcome) {
    case UpdateCheckReport::Outcome::updateAvailable:
        Log::info("update check: version " + report.version + " is available");
        break;
    case UpdateCheckReport::Outcome::upToDate:
        Log::info("update check: up to date");
        break;
    case UpdateCheckReport::Outcome::refused:
        Log::info("update check: the update feed did not verify");
        break;
    case UpdateCheckReport::Outcome::failed:
        Log::info("update check failed: " + Log::errorShape(report.error.value_or(URLError::make(URLError::unknown))));
        break;
    }
    schedule();
    if (onReport_) onReport_(report);
}

UpdateCheckReport CheckOnlyUpdater::runCheck(const Configuration& configuration, NetworkSession& session,
                                             const CancellationToken& cancellation, bool userInitiated) {
    UpdateCheckReport report;
    report.userInitiated = userInitiated;
    report.outcome = UpdateCheckReport::Outcome::failed;
    const auto feed = fetch(configuration.feedURL, UpdateFeed::maximumFeedBytes, session, cancellation, report);
    if (!feed) return report;
    const auto signature =
        fetch(configuration.feedURL + ".sig", UpdateFeed::maximumSignatureFileBytes, session, cancellation, report);
    if (!signature) return report;
    const auto verified =
        UpdateFeed::verify(*feed, *signature, configuration.publicKeyBase64, configuration.siteOrigin);
    const auto order =
        verified ? UpdateFeed::compareVersions(verified->version, configuration.currentVersion) : std::nullopt;
    if (!order) {
        report.outcome = UpdateCheckReport::Outcome::refused;
        return report;
    }
    if (*order > 0) {
        report.outcome = UpdateCheckReport::Outcome::updateAvailable;
        report.version = verified->version;
        report.releaseNotesURL = verified->releaseNotesURL;
    } else {
        report.outcome = UpdateCheckReport::Outcome::upToDate;
    }
    return report;
}

}  // namespace gw
