// The Linux updater: it only checks. Once a day (when automatic checks are on), or when the user
// asks, it fetches the signed update feed and its signature from the build's feed address through
// a hardened session, verifies them with the build's public key, and reports a newer version with
// its release-notes page. It never downloads or runs code; installing is the user's or the
// package manager's business.
//
// The automatic-check switch and the time of the last check are kept in the user defaults
// ("glintwatch.updates.automatic-checks", absent = on; "glintwatch.updates.last-check", seconds
// since 1970 as text). Main thread only; the fetch runs on a worker thread and its report comes
// back through the Qt event loop.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "stores/SecureNetwork.h"
#include "stores/Updates.h"
#include "stores/UserDefaults.h"

class QObject;
class QTimer;

namespace gw {

class CheckOnlyUpdater final : public UpdaterController {
public:
    using Clock = std::chrono::system_clock;

    static constexpr std::chrono::hours checkInterval{24};
    static constexpr const char* automaticChecksKey = "glintwatch.updates.automatic-checks";
    static constexpr const char* lastCheckKey = "glintwatch.updates.last-check";

    struct Configuration {
        std::string feedURL;          // https, no query or fragment; the signature is at feedURL + ".sig"
        std::string publicKeyBase64;  // the feed's Ed25519 key
        std::string currentVersion;   // the version of this copy
        std::string siteOrigin;       // release-notes pages must have this origin
        std::filesystem::path defaultsFile;
        std::optional<std::string> extraTrustedCAPEM;  // tests only
        std::function<Clock::time_point()> now;        // the system clock when empty

        // The build's feed address and key, this version, the product site and the user defaults.
        static Configuration fromBuild();
    };

    // A started updater, or nullptr when the configuration cannot give one: no feed address or
    // key, an address that is not a plain https URL, a key that is not an acceptable Ed25519
    // key, or a version of this copy that is not a version text.
    static std::unique_ptr<CheckOnlyUpdater> make(Configuration configuration, UpdateReportHandler onReport);
    ~CheckOnlyUpdater() override;

    bool sessionInProgress() const override { return inProgress_; }
    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool enabled) override;
    void resetUpdateCycle() override;
    void checkForUpdates() override;
    std::optional<Clock::time_point> lastUpdateCheckDate() const override;

    // When the next automatic check is due; absent while automatic checks are off.
    std::optional<Clock::time_point> nextScheduledCheck() const { return nextCheck_; }

    // One check as the worker runs it: fetch, verify, compare. Blocking.
    static UpdateCheckReport runCheck(const Configuration& configuration, NetworkSession& session,
                                      const CancellationToken& cancellation, bool userInitiated);

private:
    CheckOnlyUpdater(Configuration configuration, UpdateReportHandler onReport);
    void beginCheck(bool userInitiated);
    void finishCheck(const UpdateCheckReport& report);
    void schedule();
    Clock::time_point now() const;

    Configuration configuration_;
    UpdateReportHandler onReport_;
    UserDefaults defaults_;
    std::shared_ptr<NetworkSession> session_;
    CancellationToken cancellation_;
    std::unique_ptr<QObject> context_;  // receives the worker's report; owns the timer
    QTimer* timer_ = nullptr;
    std::thread worker_;
    bool inProgress_ = false;
    std::optional<Clock::time_point> nextCheck_;
};

}  // namespace gw
